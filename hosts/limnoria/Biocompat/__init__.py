"""
biocompat for Limnoria: answers !cp in the channels where
plugins.Biocompat.enabled is on, and in private messages, as the biocompat
IRC bot does.
"""

import supybot
import supybot.world as world

__version__ = "1.0.0"
__author__ = supybot.Author("biocompat developers", "biocompat", "biocompat@localhost")
__contributors__ = {}

from . import config
from . import plugin
from importlib import reload

reload(plugin)  # In case we're being reloaded.

Class = plugin.Class
configure = config.configure

if world.testing:
    from . import test
