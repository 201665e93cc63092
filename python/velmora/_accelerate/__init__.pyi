# Stubs of the native module tree. The extension registers its submodules in sys.modules, so the stubs are
# laid out as the package a type checker expects; at run time this directory is never imported, because the
# extension module file in the same folder takes precedence over a directory without __init__.py.
from . import polynomials as polynomials, relaxations as relaxations

__all__ = ["polynomials", "relaxations"]
