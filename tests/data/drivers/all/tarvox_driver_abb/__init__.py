"""Stand-in for the tarvox_driver_abb driver package, used by the tests only."""


class ControllerStatus:
    pass


class FutureResult:
    pass


class Result:
    pass


class ABBDriver:
    class IRC5:
        pass

    class OmniCore:
        pass
