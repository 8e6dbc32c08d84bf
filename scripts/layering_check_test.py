#!/usr/bin/env python3
"""The layering check over small fixture trees: an include that runs up or
sideways is reported, one that follows the declared dependencies is not."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layering_check  # noqa: E402

# Three libraries in a line (high -> mid -> low) and one beside them (side).
LISTS = {
    'CMakeLists.txt': 'set(TARNIX_AREAS low mid high side)\n',
    'low/CMakeLists.txt': 'tarnix_library(low)\ntarnix_testing(low)\ntarnix_tests(low)\n',
    'mid/CMakeLists.txt': '# tarnix_library(mid DEPS side) is only a comment\n'
                          'tarnix_library(mid DEPS low)\ntarnix_tests(mid)\n',
    'high/CMakeLists.txt': 'tarnix_library(high)\nif(WIN32)\n  target_link_libraries(high PUBLIC mid)\nendif()\n'
                           'tarnix_tests(high)\n',
    'side/CMakeLists.txt': 'tarnix_library(side DEPS low)\n',
    'low/a.h': '#pragma once\n',
    'low/testing/fake_a.h': '#pragma once\n#include "low/a.h"\n',
    'mid/b.h': '#pragma once\n#include "low/a.h"\n',
    'mid/testing/b_rig.h': '#pragma once\n',
    'high/c.h': '#pragma once\n',
    'side/d.h': '#pragma once\n',
}

CASES = [
    # (file, its text, the fault expected or None)
    ('high/c.cpp', '#include "low/a.h"\n#include "mid/b.h"\n#include <vector>\n', None),
    ('high/c_test.cpp', '#include "low/testing/fake_a.h"\n#include "mid/testing/b_rig.h"\n', None),
    ('high/sub/e.cpp', '#include "high/c.h"\n#include "missing/x.h"\n', None),
    ('low/a.cpp', '#include "low/a.h"\n  #  include "mid/b.h"\n', 'low/a.cpp:2: low includes mid/b.h of mid, which it does not depend on (up)'),
    ('mid/b.cpp', '#include "side/d.h"\n', 'mid/b.cpp:1: mid includes side/d.h of side, which it does not depend on (sideways)'),
    ('mid/b2.cpp', '#include "low/testing/fake_a.h"\n', 'mid/b2.cpp:1: mid includes low/testing/fake_a.h, a test helper of low_testing'),
    ('low/a_test.cpp', '#include "mid/testing/b_rig.h"\n', 'low/a_test.cpp:1: low_tests includes mid/testing/b_rig.h of mid_tests, which it does not depend on (up)'),
    ('low/testing/fake_b.h', '#include "high/c.h"\n', 'low/testing/fake_b.h:1: low_testing includes high/c.h of high, which it does not depend on (up)'),
]


class LayeringCheckTest(unittest.TestCase):
    def test_cases(self):
        for path, text, expected in CASES:
            with self.subTest(path=path), tempfile.TemporaryDirectory() as root:
                for name, content in list(LISTS.items()) + [(path, text)]:
                    os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
                    with open(os.path.join(root, name), 'w') as f:
                        f.write(content)
                faults = layering_check.check(root)
                self.assertEqual(faults, [expected] if expected else [])

    def test_exit_status(self):
        with tempfile.TemporaryDirectory() as root:
            for name, content in list(LISTS.items()) + [CASES[3][:2]]:
                os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
                with open(os.path.join(root, name), 'w') as f:
                    f.write(content)
            self.assertEqual(layering_check.main(['layering_check.py', root]), 1)
            os.remove(os.path.join(root, CASES[3][0]))
            self.assertEqual(layering_check.main(['layering_check.py', root]), 0)


if __name__ == '__main__':
    unittest.main()
