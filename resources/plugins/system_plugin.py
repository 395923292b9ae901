# Marker: the built-in plugin module plugins.system_plugin is compiled into Quorvel.
