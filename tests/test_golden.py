"""Every workbook of the fixed corpus keeps its exact bytes, and every error its exact text."""
import json

import pytest

from golden import corpus

EXPECTED = json.loads(corpus.DIGESTS.read_text())
CASES = dict(corpus.cases())


def test_corpus_names_match_the_recorded_digests():
    assert sorted(CASES) == sorted(EXPECTED)


@pytest.mark.parametrize("name", sorted(CASES))
def test_corpus_case(name):
    assert corpus.summarise(CASES[name]) == EXPECTED[name]
