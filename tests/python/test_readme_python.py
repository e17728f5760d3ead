"""The README's Python examples, run as doctests in a folder holding the walk-through's digits."""

import doctest
import os
import subprocess
import sys

SOURCE = os.environ.get("QUELLMIX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def test_readme_python_examples(tmp_path, monkeypatch):
    subprocess.run([sys.executable, os.path.join(SOURCE, "examples", "make_digits.py")], cwd=tmp_path, check=True,
                   capture_output=True)
    monkeypatch.chdir(tmp_path)
    with open(os.path.join(SOURCE, "README.md")) as f:
        text = f.read()
    test = doctest.DocTestParser().get_doctest(text, {}, "README.md", "README.md", 0)
    assert len(test.examples) >= 10
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test)
    assert runner.summarize(verbose=False).failed == 0


def test_docstring_examples():
    import quellmix._run
    import quellmix._selector

    for module in (quellmix._run, quellmix._selector):
        failed, attempted = doctest.testmod(module, optionflags=doctest.NORMALIZE_WHITESPACE)
        assert attempted > 0 and failed == 0, module.__name__
