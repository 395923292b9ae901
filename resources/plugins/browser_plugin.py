# Marker: the built-in plugin module plugins.browser_plugin is compiled into Quorvel.
