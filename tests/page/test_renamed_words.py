"""A copy of the page whose sources read one of the program's words or
events under another name, as a search and replace over them leaves it: its
type check fails and names the place, the program's name and the page's new
one. The same copy unchanged passes, so that a failure is the rename's and
not the copy's."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

SOURCE = Path(os.environ["WL_SOURCE_DIR"])


def page_copy(root: Path) -> Path:
    """The page's sources and settings in root/page, beside the contract's
    golden files in root/tests/contract, with the page's installed
    packages."""
    page = root / "page"
    shutil.copytree(SOURCE / "page" / "src", page / "src")
    for path in (SOURCE / "page").iterdir():
        if path.is_file():
            shutil.copy(path, page)
    (page / "node_modules").symlink_to(SOURCE / "page" / "node_modules")
    (root / "tests").mkdir()
    (root / "tests" / "contract").symlink_to(SOURCE / "tests" / "contract")
    return page


def rename(page: Path, word: str, new: str) -> int:
    """Every quoted `word` in the page's sources becomes `new`; the number of
    files changed."""
    changed = 0
    for path in (page / "src").rglob("*"):
        if not path.is_file():
            continue
        text = path.read_text()
        renamed = text.replace(f'"{word}"', f'"{new}"').replace(f"'{word}'", f"'{new}'")
        if renamed != text:
            path.write_text(renamed)
            changed += 1
    return changed


def typecheck(page: Path) -> tuple[int, str]:
    """What `npm run typecheck` does: the contract's mirror, then tsc."""

    def run(*args):
        return subprocess.run(args, cwd=page, capture_output=True, text=True, timeout=300)

    mirrored = run("node", "mirror-contract.mjs")
    assert mirrored.returncode == 0, mirrored.stderr
    checked = run("node_modules/.bin/tsc", "--noEmit", "-p", ".")
    return checked.returncode, checked.stdout + checked.stderr


def test_the_copy_unchanged_passes(tmp_path):
    status, output = typecheck(page_copy(tmp_path))
    assert status == 0, output


@pytest.mark.parametrize(
    ("place", "word", "new"),
    [
        ("status.settings.signup", "ask", "prompt"),
        ("app-info.edition", "direct", "standalone"),
        ("app-info.platform", "linux", "gnu"),
    ],
)
def test_a_word_renamed_on_the_page_alone_fails_the_type_check(tmp_path, place, word, new):
    page = page_copy(tmp_path)
    assert rename(page, word, new) > 0, f"no page source holds '{word}'"
    status, output = typecheck(page)
    assert status != 0, output
    assert f"words.json: {place}: '{word}', which the program sends" in output, output
    assert f"words.json: {place}: '{new}', which the page knows" in output, output


def test_an_event_renamed_on_the_page_alone_fails_the_type_check(tmp_path):
    page = page_copy(tmp_path)
    assert rename(page, "confirm-off", "confirm_off") > 0, "no page source holds 'confirm-off'"
    status, output = typecheck(page)
    assert status != 0, output
    assert "events.json: 'confirm-off', which the program sends" in output, output
    assert "events.json: 'confirm_off', which the page knows" in output, output
