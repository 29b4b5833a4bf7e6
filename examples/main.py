"""The main job: show what the installed module offers."""
import tarvox

print(f"tarvox {tarvox.__version__}")
print(tarvox.__doc__)
classes = sorted(name for name, value in vars(tarvox).items()
                 if isinstance(value, type) and not name.startswith("_"))
print(f"{len(classes)} classes: {', '.join(classes)}")
