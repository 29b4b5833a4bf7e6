"""A driver package without ControllerStatus, used by the tests only."""


class FutureResult:
    pass


class Result:
    pass


class UniversalDriver:
    pass
