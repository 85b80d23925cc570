"""The completion helper script, run the way the editor runs it: `python -c <script>` in a work
folder, JSON lines on its standard input and output, its error output discarded.

Usage: helper_script_test.py <path of helper.py> [unittest arguments]
"""
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PYTHON = "/usr/bin/python3"
SCRIPT_PATH = None
REPLY_WAIT = 60  # seconds; only a broken helper ever comes close


class Helper:
    """One running helper. `jedi=False` puts a module that refuses to import first on the path."""

    def __init__(self, jedi, work_folder, extra_env=None, preexec_fn=None):
        env = dict(os.environ)
        env.pop("PYTHONPATH", None)
        env.update({"PYTHONIOENCODING": "utf-8", "PYTHONUTF8": "1", "PYTHONDONTWRITEBYTECODE": "1"})
        self.blocker = None
        if not jedi:
            self.blocker = tempfile.mkdtemp(prefix="tavelorn-nojedi-")
            with open(os.path.join(self.blocker, "jedi.py"), "w") as f:
                f.write("raise ImportError('jedi is blocked for this test')\n")
            env["PYTHONPATH"] = self.blocker
        env.update(extra_env or {})
        with open(SCRIPT_PATH, encoding="utf-8") as f:
            script = f.read()
        self.process = subprocess.Popen(
            [PYTHON, "-c", script],
            cwd=work_folder,
            env=env,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            bufsize=0,
            preexec_fn=preexec_fn,
        )
        self.pending = b""
        self.ready = self.read_line()

    def read_line(self):
        """The next line of output with its line feed (what is left at the end of the output)."""
        fd = self.process.stdout.fileno()
        while b"\n" not in self.pending:
            ready, _, _ = select.select([fd], [], [], REPLY_WAIT)
            if not ready:
                raise AssertionError("the helper did not answer in time")
            chunk = os.read(fd, 65536)
            if not chunk:
                line, self.pending = self.pending, b""
                return line
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line + b"\n"

    def send_raw(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def ask_raw(self, line):
        """Sends one request line and returns the reply line as bytes."""
        self.send_raw(line.encode("utf-8") + b"\n")
        return self.read_line()

    def ask(self, source, line=1, column=None, path=None):
        request = {"column": len(source.splitlines()[-1]) if column is None and source else (column or 0),
                   "line": line, "path": path, "source": source}
        if path is None:
            del request["path"]
        reply = self.ask_raw(json.dumps(request, separators=(",", ":"), ensure_ascii=False))
        return json.loads(reply)

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        if self.blocker:
            shutil.rmtree(self.blocker, ignore_errors=True)


def labels(reply):
    return [item["label"] for item in reply["items"]]


def item_named(reply, label):
    for item in reply["items"]:
        if item["label"] == label:
            return item
    raise AssertionError("%r not among %r" % (label, labels(reply)[:20]))


class HelperCase(unittest.TestCase):
    jedi = False

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tavelorn-helper-work-")
        self.helper = None

    def tearDown(self):
        if self.helper:
            self.helper.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def start(self, **kwargs):
        self.helper = Helper(self.jedi, self.work, **kwargs)
        return self.helper

    def write(self, name, text):
        with open(os.path.join(self.work, name), "w", encoding="utf-8") as f:
            f.write(text)


class Protocol(HelperCase):
    """What holds for either engine."""

    def test_ready_line_names_the_engine(self):
        helper = self.start()
        self.assertEqual(helper.ready, b'{"ready": true, "engine": "introspect"}\n')

    def test_a_line_that_is_not_json_gets_the_error_reply_and_the_helper_goes_on(self):
        helper = self.start()
        self.assertEqual(helper.ask_raw("abc"),
                         b'{"engine": "error", "items": [], "error": "Expecting value: line 1 column 1 (char 0)"}\n')
        self.assertEqual(helper.ask("pri")["engine"], "introspect")
        # Neither an array nor undecodable bytes stop it.
        self.assertEqual(json.loads(helper.ask_raw("[1, 2]"))["engine"], "error")
        helper.send_raw(b'{"source": "\xff"}\n')
        self.assertEqual(json.loads(helper.read_line())["engine"], "error")
        self.assertEqual(helper.ask("whi")["engine"], "introspect")

    def test_blank_lines_get_no_reply(self):
        helper = self.start()
        helper.send_raw(b'{"source":"pri","line":1,"column":3}\n\n  \t \r\n{"source":"whi","line":1,"column":3}\n')
        self.assertEqual(labels(json.loads(helper.read_line())), ["print"])
        self.assertEqual(labels(json.loads(helper.read_line())), ["while"])

    def test_white_space_around_a_request_is_ignored_and_missing_keys_have_defaults(self):
        helper = self.start()
        self.assertEqual(labels(json.loads(helper.ask_raw('  {"source":"pri","line":1,"column":3}  \r'))),
                         ["print"])
        everything = json.loads(helper.ask_raw("{}"))
        self.assertEqual(everything["engine"], "introspect")
        self.assertIn("print", labels(everything))

    def test_replies_are_ascii_with_non_ascii_escaped(self):
        helper = self.start()
        raw = helper.ask_raw(json.dumps({"source": "from os import path as caf\u00e9\ncaf", "line": 2,
                                         "column": 3}, ensure_ascii=False))
        raw.decode("ascii")
        self.assertIn(b'"label": "caf\\u00e9"', raw)
        self.assertEqual(item_named(json.loads(raw), "caf\u00e9")["detail"], "name")

    def test_an_error_text_is_cut_to_300_characters(self):
        self.write("boom.py", "def __dir__():\n    raise RuntimeError('x' * 1000)\n")
        helper = self.start()
        reply = helper.ask("import boom\nboom.", line=2)
        self.assertEqual(reply["engine"], "error")
        self.assertEqual(reply["items"], [])
        self.assertEqual(reply["error"], "x" * 300)


class ImportLines(HelperCase):
    def test_module_names_after_import_or_from(self):
        helper = self.start()
        reply = helper.ask("import pa")
        self.assertEqual(reply["engine"], "modules")
        names = labels(reply)
        self.assertIn("pathlib", names)
        self.assertEqual(names, sorted(names))
        self.assertTrue(all(name.startswith("pa") for name in names))
        self.assertEqual(item_named(reply, "pathlib"),
                         {"label": "pathlib", "insertText": "pathlib", "detail": "module", "kind": "module"})

    def test_the_first_200_names_after_a_bare_from(self):
        helper = self.start()
        reply = helper.ask("from ")
        self.assertEqual(reply["engine"], "modules")
        self.assertEqual(len(reply["items"]), 200)
        self.assertFalse([name for name in labels(reply) if name.startswith("_")])

    def test_the_work_folders_own_modules_are_listed(self):
        self.write("student_helpers.py", "")
        helper = self.start()
        self.assertEqual(labels(helper.ask("import student_h")), ["student_helpers"])

    def test_other_texts_are_not_import_lines(self):
        helper = self.start()
        for before in ("import", "import os, sy", "import os.pa", "from os import pa"):
            with self.subTest(before=before):
                self.assertNotEqual(helper.ask(before)["engine"], "modules")


class Introspection(HelperCase):
    """The inspection engine, with jedi blocked."""

    def test_bare_words(self):
        helper = self.start()
        self.assertEqual(helper.ask("pri")["items"],
                         [{"label": "print", "insertText": "print", "detail": "builtin", "kind": "statement"}])
        self.assertEqual(item_named(helper.ask("whi"), "while"),
                         {"label": "while", "insertText": "while", "detail": "name", "kind": "keyword"})
        self.assertEqual(item_named(helper.ask("x = Tr"), "True")["detail"], "builtin")
        self.assertEqual(item_named(helper.ask("x = Tr"), "True")["kind"], "keyword")

    def test_double_underscore_names_are_never_offered_as_bare_words(self):
        helper = self.start()
        source = "import __future__\nimport _thread\n_"
        names = labels(helper.ask(source, line=3))
        self.assertIn("_thread", names)
        self.assertNotIn("__future__", names)
        self.assertEqual(labels(helper.ask(source + "_", line=3)), [])

    def test_a_line_outside_the_document_lists_the_first_200_candidates(self):
        helper = self.start()
        # Builtins and keywords alone are fewer than 200; the file's imports add the rest.
        source = "import " + ", ".join("zz_module_%02d" % n for n in range(40))
        reply = helper.ask(source, line=5, column=0)
        self.assertEqual(len(reply["items"]), 200)
        self.assertEqual(labels(reply), sorted(labels(reply)))
        self.assertIn("abs", labels(reply))
        self.assertNotIn("zz_module_39", labels(reply))
        self.assertEqual(labels(helper.ask(source, line=0, column=0)), labels(reply))

    def test_attributes_of_an_imported_module(self):
        helper = self.start()
        join = item_named(helper.ask("import os\nos.path.jo", line=2), "join")
        self.assertEqual(join["kind"], "function")
        self.assertTrue(join["detail"].startswith("join(") and join["detail"].endswith(")"), join["detail"])
        self.assertEqual(labels(helper.ask("from os import path\npath.jo", line=2)), ["join"])
        self.assertEqual(labels(helper.ask("import os.path as p\np.jo", line=2)), ["join"])

    def test_underscore_names_only_after_an_underscore(self):
        helper = self.start()
        plain = labels(helper.ask("import os\nos.", line=2))
        self.assertEqual(len(plain), 200)
        self.assertEqual(plain, sorted(plain))
        self.assertFalse([name for name in plain if name.startswith("_")])
        hidden = labels(helper.ask("import os\nos._", line=2))
        self.assertTrue(hidden and all(name.startswith("_") for name in hidden))
        self.assertTrue([name for name in hidden if name.startswith("__")])
        self.assertEqual(labels(helper.ask("from os.path import join\njoin.", line=2)), [])
        self.assertIn("__call__", labels(helper.ask("from os.path import join\njoin._", line=2)))

    def test_kinds(self):
        helper = self.start()
        self.assertEqual(item_named(helper.ask("import os\nos.pa", line=2), "path")["kind"], "module")
        self.assertEqual(item_named(helper.ask("import os\nos.Pa", line=2), "PathLike")["kind"], "class")
        self.assertEqual(item_named(helper.ask("import os\nos.se", line=2), "sep"), {"label": "sep", "insertText": "sep", "detail": "instance",
                                                    "kind": "instance"})
        self.write("props.py", "class _Raises:\n    @property\n    def bad(self):\n        raise ValueError()\n"
                   "thing = _Raises()\n")
        self.assertEqual(helper.ask("from props import thing\nthing.ba", line=2)["items"],
                         [{"label": "bad", "insertText": "bad", "detail": "", "kind": "property"}])

    def test_names_the_file_does_not_import_and_missing_modules_give_nothing(self):
        helper = self.start()
        self.assertEqual(helper.ask("str.up"), {"engine": "introspect", "items": []})
        self.assertEqual(helper.ask("from no_such_module_here import thing\nthing.", line=2),
                         {"engine": "introspect", "items": []})


class ProtectedProtocol(HelperCase):
    """Modules in the work folder cannot replace the helper's own, nor touch its protocol."""

    def test_a_students_modules_cannot_stand_in_for_the_helpers(self):
        for name in ("json", "re", "inspect", "keyword", "pkgutil", "importlib"):
            self.write(name + ".py", "raise SystemExit('planted')\n")
        helper = self.start()
        self.assertEqual(json.loads(helper.ready)["ready"], True)
        self.assertEqual(labels(helper.ask("pri")), ["print"])

    def test_starts_when_the_work_folder_is_not_on_the_path_at_all(self):
        helper = self.start(extra_env={"PYTHONSAFEPATH": "1"})
        self.assertEqual(json.loads(helper.ready)["ready"], True)
        self.assertEqual(labels(helper.ask("pri")), ["print"])

    def test_print_and_input_in_an_imported_module_do_not_reach_the_protocol(self):
        self.write("noisy.py", "import os\nprint('noise')\nos.write(1, b'raw noise\\n')\n"
                   "try:\n    input()\nexcept EOFError:\n    pass\nvalue = 1\n")
        helper = self.start()
        self.assertEqual(labels(helper.ask("import noisy\nnoisy.val", line=2)), ["value"])
        self.assertEqual(labels(helper.ask("pri")), ["print"])


class WithJedi(HelperCase):
    """One helper, in a work folder of its own, serves the cases that need nothing of its folder: each
    start reads the standard library before it is ready."""

    jedi = True

    @classmethod
    def setUpClass(cls):
        cls.shared_work = tempfile.mkdtemp(prefix="tavelorn-helper-work-")
        cls.shared = Helper(True, cls.shared_work)

    @classmethod
    def tearDownClass(cls):
        cls.shared.close()
        shutil.rmtree(cls.shared_work, ignore_errors=True)

    def test_ready_line_names_jedi(self):
        self.assertEqual(self.shared.ready, b'{"ready": true, "engine": "jedi"}\n')

    def test_completes_with_jedi(self):
        helper = self.shared
        reply = helper.ask("pri")
        self.assertEqual(reply["engine"], "jedi")
        self.assertEqual(item_named(reply, "print")["kind"], "function")
        join = item_named(helper.ask("import os\nos.path.jo", line=2), "join")
        self.assertEqual(join["kind"], "function")
        self.assertLessEqual(len(join["detail"]), 120)

    def test_import_lines_still_list_modules(self):
        helper = self.shared
        self.assertEqual(helper.ask("import pa")["engine"], "modules")

    def test_a_position_jedi_rejects_gives_the_error_reply(self):
        helper = self.shared
        reply = helper.ask("x", line=5, column=0)
        self.assertEqual(reply["engine"], "error")
        self.assertEqual(reply["items"], [])
        self.assertEqual(helper.ask_raw("abc"),
                         b'{"engine": "error", "items": [], "error": "Expecting value: line 1 column 1 (char 0)"}\n')

    def test_non_ascii_names_come_back_escaped(self):
        helper = self.shared
        raw = helper.ask_raw(json.dumps({"source": "caf\u00e9 = 1\ncaf", "line": 2, "column": 3},
                                        ensure_ascii=False))
        raw.decode("ascii")
        self.assertIn(b'"label": "caf\\u00e9"', raw)

    def test_the_documents_path_lets_jedi_find_its_neighbours(self):
        self.write("helpers_mod.py", "def greet_student():\n    pass\n")
        helper = self.shared
        reply = helper.ask("import helpers_mod\nhelpers_mod.gre", line=2, path=os.path.join(self.work, "main.py"))
        self.assertEqual(labels(reply), ["greet_student"])

    def test_a_planted_json_module_does_not_break_it(self):
        self.write("json.py", "raise SystemExit('planted')\n")
        self.write("jedi.py", "raise SystemExit('planted')\n")
        helper = self.start()
        self.assertEqual(helper.ready, b'{"ready": true, "engine": "jedi"}\n')
        self.assertEqual(helper.ask("pri")["engine"], "jedi")


class JediCache(HelperCase):
    """jedi's cache of parsed modules, in a folder of the test's own as in a new user's profile."""

    jedi = True

    def setUp(self):
        super().setUp()
        self.cache_home = tempfile.mkdtemp(prefix="tavelorn-helper-cache-")
        self.env = {"XDG_CACHE_HOME": self.cache_home}

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.cache_home, ignore_errors=True)

    def cached_files(self):
        found = []
        for folder, _, names in os.walk(os.path.join(self.cache_home, "jedi")):
            found.extend(os.path.join(folder, name) for name in names)
        return sorted(found)

    def pickles(self):
        return [path for path in self.cached_files() if path.endswith(".pkl")]

    def assert_os_path_offered(self, helper):
        # On a busy computer the reading ahead, which gives way to everything else, may outlast the
        # ready line: until it has ended the inspection engine answers.
        deadline = time.monotonic() + 120
        while True:
            reply = helper.ask("import os\nos.pa", line=2, path=os.path.join(self.work, "main.py"))
            self.assertIn("path", labels(reply))
            if reply["engine"] == "jedi" or time.monotonic() > deadline:
                break
            self.assertEqual(reply["engine"], "introspect", reply)
            time.sleep(0.5)
        self.assertEqual(reply["engine"], "jedi", reply)

    def test_the_standard_library_is_read_ahead_of_the_first_request(self):
        helper = self.start(extra_env=self.env)
        self.assertEqual(helper.ready, b'{"ready": true, "engine": "jedi"}\n')
        self.assert_os_path_offered(helper)
        # The builtins', os' and the other warmed modules' stubs, each parsed once and kept.
        self.assertGreaterEqual(len(self.pickles()), 5, self.cached_files())

    def test_a_cache_file_cut_short_is_parsed_again(self):
        self.assert_os_path_offered(self.start(extra_env=self.env))
        self.helper.close()
        pickles = self.pickles()
        self.assertTrue(pickles)
        # As a jedi ended while writing leaves them: empty, or with only their first bytes.
        for number, path in enumerate(pickles):
            with open(path, "r+b") as f:
                f.truncate(0 if number % 2 else os.path.getsize(path) // 2)
        helper = self.start(extra_env=self.env)
        self.assert_os_path_offered(helper)
        self.assertTrue(any(os.path.getsize(path) > 0 for path in self.pickles()), "written again")

    def test_a_cache_file_whose_writing_stops_midway_is_not_left_cut_short(self):
        import pickle
        import resource

        # A helper whose writes stop at 64 KiB leaves what one ended while writing would: the smaller
        # modules whole, the larger ones cut. Whatever it answers, each file it leaves must load.
        limit = 64 * 1024
        helper = self.start(extra_env=self.env,
                            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        helper.ask("import os\nos.pa", line=2)
        helper.close()
        self.helper = None
        self.assertTrue(self.pickles(), "no module was cached at all")
        self.assertEqual([path for path in self.cached_files() if path.endswith(".part")], [])
        for path in self.pickles():
            with open(path, "rb") as f:
                try:
                    pickle.load(f)
                except Exception as error:
                    self.fail("%s: %r" % (os.path.basename(path), error))
        self.assert_os_path_offered(self.start(extra_env=self.env))


class SlowFirstCompletion(HelperCase):
    """A jedi whose first completion takes longer than the helper waits for it before its ready line,
    as the real one's does on a very busy computer with a cold cache."""

    jedi = True

    def setUp(self):
        super().setUp()
        self.library = tempfile.mkdtemp(prefix="tavelorn-slow-jedi-")
        with open(os.path.join(self.library, "jedi.py"), "w") as f:
            f.write("import time\n"
                    "_cold = [True]\n"
                    "class _Completion:\n"
                    "    name, type, description = 'from_jedi', 'statement', ''\n"
                    "class Script:\n"
                    "    def __init__(self, code='', path=None):\n"
                    "        pass\n"
                    "    def complete(self, line=None, column=None):\n"
                    "        if _cold[0]:\n"
                    "            time.sleep(18)\n"
                    "            _cold[0] = False\n"
                    "        return [_Completion()]\n")

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.library, ignore_errors=True)

    def test_the_inspection_engine_answers_until_jedi_has_read_the_library(self):
        self.write("student_mod.py", "open('ran', 'w').close()\nvalue = 1\n")
        helper = self.start(extra_env={"PYTHONPATH": self.library})
        self.assertEqual(helper.ready, b'{"ready": true, "engine": "jedi"}\n')
        reply = helper.ask("import os\nos.pa", line=2)
        self.assertEqual(reply["engine"], "introspect")
        self.assertIn("path", labels(reply))
        # Meanwhile the student's own modules are not run to be looked into.
        self.assertEqual(helper.ask("import student_mod\nstudent_mod.va", line=2),
                         {"engine": "introspect", "items": []})
        self.assertFalse(os.path.exists(os.path.join(self.work, "ran")))
        deadline = time.monotonic() + 60
        while helper.ask("x")["engine"] != "jedi":
            self.assertLess(time.monotonic(), deadline, "jedi never took over")
            time.sleep(0.5)
        self.assertEqual(labels(helper.ask("import os\nos.pa", line=2)), ["from_jedi"])


class EndOfInput(HelperCase):
    def test_the_helper_exits_when_its_input_ends(self):
        helper = self.start()
        helper.process.stdin.close()
        self.assertEqual(helper.process.wait(timeout=30), 0)
        helper.process.stdin = open(os.devnull, "wb")


if __name__ == "__main__":
    SCRIPT_PATH = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
