"""python-can's own contract tests, taken unmodified from its repository at tag v4.1.0
(the version Debian 12 ships): test/back2back_test.py and the test/config.py it imports.
They are python-can's (LGPL-3.0-only, as python-can itself); test_back2back.py runs them
against kodr-sim."""
