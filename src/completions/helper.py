# Tavelorn completion helper.
#
# Runs in the student's own Python (3.6 or later), started by the editor as `python -c <this text>`
# in a work folder, and speaks JSON lines: one ready line, then one reply line for every request
# line, in order. Completions come from jedi when the interpreter can import it, else from a look
# at the live objects of the modules the document imports. Only the standard library is used
# besides jedi.
import sys

# The work folder is the student's folder, where a file named like one of our modules (json.py,
# re.py, jedi.py, ...) must not stand in for it: take the folder off the search path while our own
# modules and jedi are imported, and put it back afterwards for the student's own imports.
def _take_off_path(removed, is_work_folder):
    for index in range(len(sys.path) - 1, -1, -1):
        if is_work_folder(sys.path[index]):
            removed.append((index, sys.path.pop(index)))


def _put_back_on_path(removed):
    for index, entry in reversed(removed):
        sys.path.insert(index, entry)


_removed_path_entries = []
_take_off_path(_removed_path_entries, lambda entry: entry in ("", "."))

import os as _os  # noqa: E402  (already loaded by the interpreter's start-up)
import io as _io  # noqa: E402


def _same_folder_as_cwd():
    try:
        cwd = _os.getcwd()
    except Exception:
        return lambda entry: False

    def test(entry):
        try:
            return _os.path.abspath(entry) == cwd
        except Exception:
            return False

    return test


_take_off_path(_removed_path_entries, _same_folder_as_cwd())

# The protocol travels on private copies of the standard streams. Descriptors 0 and 1 are pointed
# at the null device, so that print(), input() or a write to descriptor 1 in a module we import
# can neither corrupt a reply nor swallow a request.
_protocol_in_fd = _os.dup(0)
_protocol_out_fd = _os.dup(1)
_null_fd = _os.open(_os.devnull, _os.O_RDWR)
_os.dup2(_null_fd, 0)
_os.dup2(_null_fd, 1)
_os.close(_null_fd)
PROTOCOL_IN = _io.open(_protocol_in_fd, "rb")
PROTOCOL_OUT = _io.open(_protocol_out_fd, "w", encoding="utf-8", newline="\n")

import builtins  # noqa: E402
import importlib  # noqa: E402
import inspect  # noqa: E402
import json  # noqa: E402
import keyword  # noqa: E402
import pkgutil  # noqa: E402
import re  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402

STARTED = time.monotonic()

try:
    import jedi
except BaseException:
    jedi = None


def _keep_parse_cache_whole():
    """jedi keeps the modules it has parsed (the standard library's stubs and sources) as pickles in
    a cache folder that every jedi of the user shares, and parso writes each pickle in place: a
    helper ended while it writes one, as one that runs out of time is, leaves the file cut short,
    and every later completion that needs that module then fails ("Ran out of input") until the
    file is deleted. Write each pickle beside its place and move it there once whole, and take one
    that cannot be read for one never written, so that it is parsed and written again."""
    try:
        from parso import cache
        import pickle

        load = cache._load_from_file_system
        hashed_path = cache._get_hashed_path
        expected = {
            load: ["hashed_grammar", "path", "p_time", "cache_path"],
            hashed_path: ["hashed_grammar", "path", "cache_path"],
            cache._save_to_file_system: ["hashed_grammar", "path", "item", "cache_path"],
        }
        if any(list(inspect.signature(f).parameters) != names for f, names in expected.items()):
            return  # another parso, whose cache this does not know
    except Exception:
        return

    def load_or_forget(hashed_grammar, path, p_time, cache_path=None):
        try:
            return load(hashed_grammar, path, p_time, cache_path=cache_path)
        except Exception:
            try:
                _os.remove(hashed_path(hashed_grammar, path, cache_path=cache_path))
            except Exception:
                pass
            return None

    def save_whole(hashed_grammar, path, item, cache_path=None):
        target = hashed_path(hashed_grammar, path, cache_path=cache_path)
        partial = "%s.%d.part" % (target, _os.getpid())
        try:
            with open(partial, "wb") as f:
                pickle.dump(item, f, pickle.HIGHEST_PROTOCOL)
            _os.replace(partial, target)
        except BaseException:
            try:
                _os.remove(partial)
            except Exception:
                pass
            raise

    cache._load_from_file_system = load_or_forget
    cache._save_to_file_system = save_whole


if jedi is not None:
    _keep_parse_cache_whole()

_put_back_on_path(_removed_path_entries)

MAX_ITEMS = 200
MODULE_NAMES = None

# jedi's first completion in a process reads the builtins' and the imported modules' stubs, from its
# cache folder or, where that is cold (a new user, a new Python), by parsing them: seconds on a busy
# computer, where every later completion takes a fraction of one. The helper pays for that before
# its ready line, which may take 20 seconds, on the modules that students' programs use most, so
# that the first request is answered as quickly as the next. Where that takes longer than
# READY_SECONDS (a very busy computer), the ready line comes then and jedi goes on reading on its
# own thread, starting nothing new; until it has finished, the inspection engine answers, so that
# no request waits for it and the helper is not ended for a slow reply.
WARM_UP_IMPORTS = "import math, os, random, sys, time\n"
WARM_UP_CHAINS = ("os.", "os.path.", "math.", "random.", "sys.", "time.", "''.", "[].")
READY_SECONDS = 14
WARMING = None  # the thread that reads the standard library through jedi; jedi answers once it has ended

IMPORT_LINE_ITEMS = re.compile(r"^\s*(?:from|import)\s+([A-Za-z_][A-Za-z0-9_]*)?$")
IMPORT_LINE = re.compile(r"^\s*import\s+(.+)$")
FROM_LINE = re.compile(r"^\s*from\s+([A-Za-z_][A-Za-z0-9_.]*)\s+import\s+(.+)$")
DOTTED_CHAIN = re.compile(r"([A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z0-9_]*)+)$")
TRAILING_WORD = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)$")


def send(text):
    PROTOCOL_OUT.write(text + "\n")
    PROTOCOL_OUT.flush()


def emit(payload):
    send(json.dumps(payload))


def item(name, detail, kind):
    return {"label": name, "insertText": name, "detail": detail, "kind": kind}


def text_before(source, line, column):
    lines = source.splitlines()
    if line < 1 or line > len(lines):
        return ""
    return lines[line - 1][:column]


def module_names():
    global MODULE_NAMES
    if MODULE_NAMES is None:
        names = set(getattr(sys, "stdlib_module_names", ()))
        try:
            for module in pkgutil.iter_modules():
                names.add(module[1])
        except Exception:
            pass
        MODULE_NAMES = sorted(name for name in names if not name.startswith("_"))
    return MODULE_NAMES


def import_line_items(before):
    match = IMPORT_LINE_ITEMS.match(before)
    if match is None:
        return None
    prefix = match.group(1) or ""
    items = []
    for name in module_names():
        if name.startswith(prefix):
            items.append(item(name, "module", "module"))
            if len(items) == MAX_ITEMS:
                break
    return items


def clause_alias(clause):
    words = clause.replace("(", " ").replace(")", " ").split()
    if len(words) == 3 and words[1] == "as":
        return words[2], words[0]
    if len(words) == 1 and words[0] != "*":
        return words[0], words[0]
    return None


def alias_map(source):
    aliases = {}
    for line in source.splitlines():
        line = line.split("#", 1)[0]
        match = FROM_LINE.match(line)
        if match is not None:
            for clause in match.group(2).split(","):
                alias = clause_alias(clause)
                if alias is not None:
                    aliases[alias[0]] = match.group(1) + "." + alias[1]
            continue
        match = IMPORT_LINE.match(line)
        if match is not None:
            for clause in match.group(1).split(","):
                alias = clause_alias(clause)
                if alias is not None:
                    name, target = alias
                    if name == target:
                        name = target = target.split(".", 1)[0]
                    aliases[name] = target
    return aliases


def resolve(dotted, aliases):
    head, _, rest = dotted.partition(".")
    target = aliases.get(head)
    if target is None:
        return None
    parts = target.split(".")
    value = None
    for count in range(len(parts), 0, -1):
        try:
            value = importlib.import_module(".".join(parts[:count]))
        except Exception:
            continue
        for part in parts[count:]:
            value = getattr(value, part, None)
            if value is None:
                return None
        break
    if value is None:
        return None
    for segment in rest.split("."):
        if segment:
            value = getattr(value, segment, None)
            if value is None:
                return None
    return value


def kind_of(value):
    if inspect.ismodule(value):
        return "module"
    if inspect.isclass(value):
        return "class"
    if callable(value):
        return "function"
    return "instance"


def summarise(owner, name):
    try:
        value = getattr(owner, name)
    except Exception:
        return item(name, "", "property")
    kind = kind_of(value)
    detail = kind
    if kind == "function":
        try:
            detail = name + str(inspect.signature(value))
        except (TypeError, ValueError):
            pass
    return item(name, detail[:120], kind)


def introspect_items(source, before):
    chain = DOTTED_CHAIN.search(before)
    if chain is None:
        word = TRAILING_WORD.search(before)
        prefix = word.group(1) if word is not None else ""
        candidates = set(alias_map(source)) | set(dir(builtins)) | set(keyword.kwlist)
        names = sorted(name for name in candidates if name.startswith(prefix) and not name.startswith("__"))
        items = []
        for name in names[:MAX_ITEMS]:
            detail = "builtin" if hasattr(builtins, name) else "name"
            kind = "keyword" if name in keyword.kwlist else "statement"
            items.append(item(name, detail, kind))
        return items
    owner_chain, _, partial = chain.group(1).rpartition(".")
    owner = resolve(owner_chain, alias_map(source))
    if owner is None:
        return []
    hidden = not partial.startswith("_")
    names = sorted(
        name for name in dir(owner) if name.startswith(partial) and not (hidden and name.startswith("_"))
    )
    return [summarise(owner, name) for name in names[:MAX_ITEMS]]


def complete(request):
    source = request.get("source", "")
    line = request.get("line", 1)
    column = request.get("column", 0)
    path = request.get("path") or None
    before = text_before(source, line, column)

    modules = import_line_items(before)
    if modules is not None:
        return "modules", modules

    if jedi is not None and not jedi_still_reading():
        items = []
        for completion in jedi.Script(source, path=path).complete(line, column)[:MAX_ITEMS]:
            detail = (completion.description or "")[:120]
            items.append(item(completion.name, detail, completion.type or ""))
        return "jedi", items

    if jedi is not None:
        # While jedi still reads, the student's own modules are not run to look into them, as jedi
        # would only read them: the work folder is off the path meanwhile.
        removed = []
        _take_off_path(removed, lambda entry: entry in ("", "."))
        _take_off_path(removed, _same_folder_as_cwd())
        try:
            return "introspect", introspect_items(source, before)
        finally:
            _put_back_on_path(removed)
    return "introspect", introspect_items(source, before)


def jedi_still_reading():
    return WARMING is not None and WARMING.is_alive()


def warm_up():
    # Reading ahead gives way to the window the student types into, which on a computer of two cores
    # would otherwise draw each key seconds late while jedi parses: a thread's nice value is its own on
    # Linux, so requests, answered on the main thread, keep the helper's own priority.
    native_id = getattr(threading, "get_native_id", None)
    try:
        _os.setpriority(_os.PRIO_PROCESS, native_id() if native_id else 0, 10)
    except (AttributeError, OSError):
        pass
    for chain in WARM_UP_CHAINS:
        if time.monotonic() - STARTED > READY_SECONDS:
            return
        try:
            jedi.Script(WARM_UP_IMPORTS + chain).complete(2, len(chain))
        except Exception:
            return  # this jedi fails here; each request will say so


def main():
    global WARMING
    if jedi is not None:
        WARMING = threading.Thread(target=warm_up, daemon=True)
        WARMING.start()
        WARMING.join(max(0.0, READY_SECONDS - (time.monotonic() - STARTED)))
    emit({"ready": True, "engine": "jedi" if jedi is not None else "introspect"})
    for raw in PROTOCOL_IN:
        try:
            text = raw.decode("utf-8").strip()
            if not text:
                continue
            engine, items = complete(json.loads(text))
            reply = json.dumps({"engine": engine, "items": items})
        except Exception as error:
            reply = json.dumps({"engine": "error", "items": [], "error": str(error)[:300]})
        send(reply)


main()
