"""Constraints and the moment-based relaxations built from them."""

from velmora._accelerate.relaxations import *  # noqa: F401,F403
from velmora._accelerate.relaxations import __all__  # noqa: F401
