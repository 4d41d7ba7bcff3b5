"""Fast .xlsx writer for Arrow data.

The functions are implemented in the compiled module ``vemra._vemra``; this package re-exports
them with the warning category and the package version.
"""

from ._vemra import (  # noqa: F401  (in the compiled module's order)
    write_sheet,
    write_sheets,
    write_sheet_arrow,
    write_sheets_arrow,
    write_sheet_arrow_to_bytes,
    write_sheets_arrow_to_bytes,
    VemraWarning,
)
from ._version import __version__

__all__ = [
    "VemraWarning",
    "__version__",
    "write_sheet",
    "write_sheet_arrow",
    "write_sheet_arrow_to_bytes",
    "write_sheets",
    "write_sheets_arrow",
    "write_sheets_arrow_to_bytes",
]
