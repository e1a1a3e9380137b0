"""Which file is this program: APPIMAGE counts only when the running
executable lies in the package's mount point (APPDIR)."""

import os
import shutil
import subprocess

import pytest

PROBE = os.path.join(os.environ["WL_BUILD_DIR"], "wl_program_file_probe")


@pytest.fixture
def package(tmp_path):
    """A fake package: an image file, and its mount point holding a copy of the probe."""
    mount = tmp_path / "mount"
    (mount / "usr" / "bin").mkdir(parents=True)
    exe = mount / "usr" / "bin" / "wakelantern"
    shutil.copy2(PROBE, exe)
    image = tmp_path / "Wakelantern.AppImage"
    image.write_bytes(b"not really a package")
    (tmp_path / "moun").mkdir()
    (tmp_path / "other" / "usr").mkdir(parents=True)
    (tmp_path / "image-link").symlink_to(image)
    (tmp_path / "mount-link").symlink_to(mount)
    return tmp_path, exe, image


def run_probe(exe, cwd, **variables):
    env = {k: v for k, v in os.environ.items() if k not in ("APPIMAGE", "APPDIR")}
    env.update(variables)
    done = subprocess.run([str(exe)], env=env, cwd=cwd, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.rstrip("\n")


# (APPIMAGE, APPDIR, expected file); {root} is the package folder, None unsets.
CASES = [
    ("{root}/Wakelantern.AppImage", "{root}/mount", "{root}/Wakelantern.AppImage"),
    ("{root}/Wakelantern.AppImage", "{root}/mount/usr", "{root}/Wakelantern.AppImage"),
    ("{root}/Wakelantern.AppImage", "{root}/mount-link", "{root}/Wakelantern.AppImage"),
    ("{root}/image-link", "{root}/mount", "{root}/image-link"),  # used as given
    ("{root}/Wakelantern.AppImage", None, "{exe}"),  # inherited from another package
    ("{root}/Wakelantern.AppImage", "", "{exe}"),
    ("{root}/Wakelantern.AppImage", "{root}/other", "{exe}"),
    ("{root}/Wakelantern.AppImage", "{root}/moun", "{exe}"),  # a name prefix is no folder prefix
    ("{root}/Wakelantern.AppImage", "{root}/missing", "{exe}"),
    ("{root}/missing.AppImage", "{root}/mount", "{exe}"),
    ("{root}/mount", "{root}/mount", "{exe}"),  # a folder, not a file
    ("Wakelantern.AppImage", "{root}/mount", "{exe}"),  # relative
    ("", "{root}/mount", "{exe}"),
    (None, "{root}/mount", "{exe}"),
]


@pytest.mark.parametrize("appimage,appdir,want", CASES)
def test_appimage_counts_only_from_inside_its_mount(package, appimage, appdir, want):
    root, exe, _ = package
    names = {"root": root, "exe": os.path.realpath(exe)}
    variables = {}
    if appimage is not None:
        variables["APPIMAGE"] = appimage.format(**names)
    if appdir is not None:
        variables["APPDIR"] = appdir.format(**names)
    assert run_probe(exe, root, **variables) == want.format(**names)


def test_the_executable_is_named_with_links_resolved(package):
    root, exe, _ = package
    link = root / "wl"
    link.symlink_to(exe)
    real = os.path.realpath(exe)
    assert run_probe(link, root) == real
    # Outside any package, APPIMAGE alone changes nothing.
    assert run_probe(link, root, APPIMAGE=str(root / "Wakelantern.AppImage")) == real
