"""A driver package without its driver class and ControllerStatus, used by the tests only."""


class FutureResult:
    pass


class Result:
    pass
