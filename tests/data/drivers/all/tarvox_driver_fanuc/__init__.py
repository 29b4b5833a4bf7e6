"""Stand-in for the tarvox_driver_fanuc driver package, used by the tests only."""


class ControllerStatus:
    pass


class FutureResult:
    pass


class Result:
    pass


class FanucDriver:
    pass
