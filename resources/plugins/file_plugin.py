# Marker: the built-in plugin module plugins.file_plugin is compiled into Quorvel.
