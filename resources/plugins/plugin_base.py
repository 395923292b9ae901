"""The base class of every Quorvel plugin.

Quorvel puts this very class into each plugin file's namespace as ``BasePlugin`` before the file
runs, so a plugin file can derive from it without importing anything. It is shipped here so that
editors and type checkers know it.
"""

from abc import ABC, abstractmethod


class BasePlugin(ABC):
    """A plugin offers tools to the model: their definitions and the functions behind them."""

    #: The log callback, ``log(message, level)``; None until ``on_load`` has run, so code that can
    #: run earlier (``__init__``) tests it before calling it.
    log = None

    @property
    @abstractmethod
    def name(self):
        """Display name of the plugin, shown in the log and the plugin manager."""

    @property
    @abstractmethod
    def description(self):
        """One sentence saying what the plugin is for, shown in the plugin manager."""

    @abstractmethod
    def get_tools_definition(self):
        """The tool definitions offered to the model, in order."""

    @abstractmethod
    def get_tools_map(self):
        """A dict from each tool name to the function that runs it."""

    def on_load(self, log_callback):
        """Called right after construction; keeps the log callback as ``self.log``."""
        self.log = log_callback
