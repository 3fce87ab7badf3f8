from supybot import conf, registry


def configure(advanced):
    conf.registerPlugin("Biocompat", True)


Biocompat = conf.registerPlugin("Biocompat")
conf.registerGlobalValue(
    Biocompat,
    "library",
    registry.String(
        "",
        """Path of libbiocompat.so, read when the plugin loads; empty for the
        one installed with this plugin.""",
    ),
)
conf.registerChannelValue(
    Biocompat,
    "enabled",
    registry.Boolean(
        False,
        """Whether !cp is answered in this channel. Private messages are
        always answered.""",
    ),
)
