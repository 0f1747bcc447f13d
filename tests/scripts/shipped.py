"""Puts the helper scripts on the import path: the copies beside the built tavro when
the suite names that directory (TAVRO_SCRIPTS_DIR), else the source tree's."""

import os
import sys

SCRIPTS_DIR = os.environ.get("TAVRO_SCRIPTS_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "cli", "scripts")
sys.path.insert(0, SCRIPTS_DIR)
