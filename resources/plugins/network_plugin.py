# Marker: the built-in plugin module plugins.network_plugin is compiled into Quorvel.
