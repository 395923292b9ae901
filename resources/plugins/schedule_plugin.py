# Marker: the built-in plugin module plugins.schedule_plugin is compiled into Quorvel.
