// The second phase of every call: produce the archive with the interpreter lock released, write it
// to its file or keep it for the bytes result, and raise the core's error as OSError (ValueError
// for a value the format cannot hold). The error text is made before the lock is taken back.
//
// Ctrl-C: the pipeline asks its Cancellation at its checkpoints; on the calling thread that takes
// the lock for a moment, every 20 ms at most, and runs the pending signal handlers. When one raises
// (KeyboardInterrupt), the pipeline stops, everything is freed, no file is written, and that
// exception is what the call raises.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>
#include <optional>
#include <string>

#include "base/buffer.hpp"
#include "base/cancel.hpp"
#include "base/error.hpp"
#include "python/parse_warnings.hpp"
#include "python/raise.hpp"
#include "workbook/deliver.hpp"
#include "workbook/pipeline.hpp"

namespace vemra::py {

// Where a call's workbook goes: a file (the call returns None) or a bytes result.
enum class Delivery { File, Memory };

// The calling thread's state while the lock is released; polling takes the lock back briefly.
struct SignalPoll {
  PyThreadState* saved = nullptr;

  static bool poll(void* context) {
    auto* self = static_cast<SignalPoll*>(context);
    PyEval_RestoreThread(self->saved);
    const bool stop = PyErr_CheckSignals() < 0;  // the handler's exception stays set
    self->saved = PyEval_SaveThread();
    return stop;
  }
};

// Tells the caller, with one UserWarning for each kind of change, what the write changed in the data.
// Returns false with the exception set when a warning is turned into an error.
inline bool warn_about(const WriteNotes& notes) {
  const auto first = [](const WriteNotes::Cells& cells) {
    return "; the first is " + cells.first_cell + " on sheet '" + cells.first_sheet + "'";
  };
  if (const uint64_t n = notes.cut_text.count; n != 0) {
    const std::string text = std::to_string(n) + (n == 1 ? " cell has" : " cells have") +
                             " text longer than Excel's limit of 32767 characters and " + (n == 1 ? "was" : "were") +
                             " truncated to it" + first(notes.cut_text);
    if (warn_now(text) != 0) return false;
  }
  if (const uint64_t n = notes.infinite.count; n != 0) {
    const std::string text = std::to_string(n) +
                             (n == 1 ? " cell holds an infinite number" : " cells hold infinite numbers") +
                             ", which a spreadsheet cannot store, and " + (n == 1 ? "was" : "were") + " written empty" +
                             first(notes.infinite);
    if (warn_now(text) != 0) return false;
  }
  return true;
}

// Builds the requested workbook with the lock released, asking for Ctrl-C on the way. With a file
// name the result is None, otherwise bytes. The notes of the write are raised as warnings once the
// lock is taken back.
inline PyObject* produce_and_deliver(const std::string* filename, WorkbookRequest& request) {
  // For a bytes result the archive stays in the buffers it was built in until it is copied once
  // into the bytes object.
  std::optional<zip::MemoryArchiveOutput> archive;
  WriteNotes notes;
  std::string error_text;
  WriterError::Kind error_kind = WriterError::Kind::Io;
  std::string unexpected;
  bool out_of_memory = false;
  SignalPoll signals;
  signals.saved = PyEval_SaveThread();
  const Cancellation cancel(&SignalPoll::poll, &signals);
  try {
    request.cancel = &cancel;
    auto fail = [&](const WriterError& e) {
      error_kind = e.kind;
      error_text = e.display();
    };
    if (filename != nullptr) {
      FileArchiveOutput file(*filename);
      auto built = build_workbook(request, file);
      if (!built) {
        fail(built.error());
      } else if (auto written = file.commit(); !written) {
        fail(written.error());
      } else {
        notes = std::move(*built);
      }
    } else {
      archive.emplace();
      auto built = build_workbook(request, *archive);
      if (!built) {
        fail(built.error());
        archive.reset();
      } else {
        notes = std::move(*built);
      }
    }
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
    archive.reset();
  } catch (const std::exception& e) {
    unexpected = *e.what() ? e.what() : "internal error";
    archive.reset();
  }
  PyEval_RestoreThread(signals.saved);

  if (cancel.stopped() || error_kind == WriterError::Kind::Interrupted) {
    // Whatever else failed on the way out, the interruption is what the caller asked for.
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    return nullptr;
  }

  if (out_of_memory) return PyErr_NoMemory();
  if (!unexpected.empty()) {
    PyErr_SetString(PyExc_RuntimeError, unexpected.c_str());
    return nullptr;
  }
  if (!error_text.empty()) {
    if (error_kind == WriterError::Kind::InvalidValue) return raise_value_error(error_text);
    return raise_os_error(error_text);
  }
  if (!warn_about(notes)) return nullptr;
  if (filename != nullptr) Py_RETURN_NONE;
  PyObject* result = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(archive->size()));
  if (result == nullptr) return nullptr;
  archive->move_to(PyBytes_AS_STRING(result));
  return result;
}

}  // namespace vemra::py
