# Marker: the built-in plugin module plugins.example_plugin is compiled into Quorvel.
