"""A driver package that fails while it is imported, used by the tests only."""

raise RuntimeError("simulated driver failed to start")
