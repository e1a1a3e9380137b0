import pytest

from harness import Desktop


@pytest.fixture
def desktop():
    """A factory: `with desktop(logind=True) as d:` inside a test."""
    return Desktop
