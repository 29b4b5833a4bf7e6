"""A driver package whose own dependency is not installed, used by the tests only."""

import tarvox_driver_fanuc_missing_dependency  # noqa: F401
