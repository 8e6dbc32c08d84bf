#!/usr/bin/env python3
"""Runs a program held to one of the processors this process may use."""
import os
import sys

if len(sys.argv) < 2:
    sys.exit("usage: one_processor.py PROGRAM [ARGUMENTS...]")
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
os.execv(sys.argv[1], sys.argv[1:])
