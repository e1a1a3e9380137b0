"""Where the binaries under test are: the build folder CTest runs in."""

import os
from pathlib import Path


def build_dir() -> Path:
    d = os.environ.get("WL_BUILD_DIR")
    if not d:
        raise RuntimeError("WL_BUILD_DIR is not set: run the tests through ctest")
    return Path(d)


def source_dir() -> Path:
    return Path(os.environ.get("WL_SOURCE_DIR", Path(__file__).resolve().parents[2]))


def binary(name: str = "wakelantern") -> str:
    path = build_dir() / name
    if not path.exists():
        raise RuntimeError(f"{path} has not been built")
    return str(path)
