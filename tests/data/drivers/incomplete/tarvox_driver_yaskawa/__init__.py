"""A driver package without Result and ControllerStatus, used by the tests only."""


class FutureResult:
    pass


class YaskawaDriver:
    pass
