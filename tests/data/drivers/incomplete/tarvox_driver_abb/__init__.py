"""An ABB driver package whose driver class has no IRC5, used by the tests only."""


class ControllerStatus:
    pass


class FutureResult:
    pass


class Result:
    pass


class ABBDriver:
    class OmniCore:
        pass
