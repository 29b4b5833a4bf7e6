"""A driver package without FutureResult, used by the tests only."""


class ControllerStatus:
    pass


class Result:
    pass


class FanucDriver:
    pass
