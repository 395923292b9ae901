# Marker: the built-in plugin module plugins.code_plugin is compiled into Quorvel.
