"""The shared case corpus (tests/corpus/*.txt at the repository root; its
README describes the format), read into Case records. The C++ suite reads
the same files in backend/tests/corpus_test.cpp."""

import dataclasses
import pathlib
import re

DIRECTORY = pathlib.Path(__file__).resolve().parents[2] / "tests" / "corpus"

_FIELD = re.compile(
    r"(case|input|nom error|nom|logos|both|chunked|list|json|relaxed list|relaxed json|relaxed):(?: (.*))?\Z")
_NAME = re.compile(r"[a-z0-9_]+\Z")
_ESCAPE = re.compile(r"\\([ux])\{([0-9a-f]{1,6})\}")


class FormatError(Exception):
    pass


@dataclasses.dataclass
class Case:
    name: str
    where: str  # file:line of its "case:" line
    input: bytes
    nom: list = None  # debug texts of the calls, or None when nom fails
    nom_error: str = None
    logos: list = None
    chunked: list = None  # None: the default rule of the README
    lists: list = None  # texts of the call lists, as bytes; None: not checked
    json: list = None  # (name, arguments) of calls_as_json, as bytes; None: only the names checked
    # The relaxed dialect's, where it reads otherwise than nom; None: as nom.
    relaxed: list = None
    relaxed_lists: list = None
    relaxed_json: list = None

    @property
    def source(self):
        """The input as a str, or None when it is not UTF-8 (a case for the C++
        suite only)."""
        try:
            return self.input.decode("utf-8")
        except UnicodeDecodeError:
            return None


def decode(written):
    """The bytes a written input stands for: \\u{hex} is a character, \\x{hex}
    a byte, anything else itself."""
    out = bytearray()
    position = 0
    for match in _ESCAPE.finditer(written):
        out += written[position:match.start()].encode("utf-8")
        kind, digits = match.groups()
        number = int(digits, 16)
        if kind == "x":
            if number > 0xFF:
                raise FormatError(f"\\x{{{digits}}} is not a byte")
            out.append(number)
        else:
            if number > 0x10FFFF or 0xD800 <= number <= 0xDFFF:
                raise FormatError(f"\\u{{{digits}}} is not a character")
            out += chr(number).encode("utf-8")
        position = match.end()
    out += written[position:].encode("utf-8")
    return bytes(out)


def _calls(lines, where):
    if lines == ["[]"]:
        return []
    if "[]" in lines:
        raise FormatError(f"{where}: [] stands alone for an engine with no call")
    return lines


def _json_call(written, where):
    name, space, arguments = decode(written).partition(b" ")
    if not name or not space:
        raise FormatError(f"{where}: a json line is a name, a space and the arguments, written as input is")
    return name, arguments


def _finish(fields, name, where):
    def one(key):
        values = fields.pop(key, [])
        if len(values) > 1:
            raise FormatError(f"{where}: more than one {key!r} line")
        return values[0] if values else None

    written = one("input")
    if written is None:
        raise FormatError(f"{where}: no 'input' line")
    case = Case(name=name, where=where, input=decode(written))
    both = fields.pop("both", None)
    nom, logos = fields.pop("nom", None), fields.pop("logos", None)
    case.nom_error = one("nom error")
    if both is not None:
        if nom is not None or logos is not None or case.nom_error is not None:
            raise FormatError(f"{where}: 'both' with 'nom' or 'logos' lines")
        nom = logos = both
    if (nom is None) == (case.nom_error is None):
        raise FormatError(f"{where}: wants either 'nom' lines or one 'nom error' line")
    if logos is None:
        raise FormatError(f"{where}: no 'logos' line")
    case.nom = None if nom is None else _calls(nom, where)
    case.logos = _calls(logos, where)
    chunked = fields.pop("chunked", None)
    case.chunked = None if chunked is None else _calls(chunked, where)
    lists = fields.pop("list", None)
    case.lists = None if lists is None else [decode(text) for text in lists]
    json = fields.pop("json", None)
    case.json = None if json is None else [_json_call(line, where) for line in _calls(json, where)]
    relaxed = fields.pop("relaxed", None)
    case.relaxed = None if relaxed is None else _calls(relaxed, where)
    relaxed_lists = fields.pop("relaxed list", None)
    case.relaxed_lists = None if relaxed_lists is None else [decode(text) for text in relaxed_lists]
    relaxed_json = fields.pop("relaxed json", None)
    case.relaxed_json = None if relaxed_json is None else [
        _json_call(line, where) for line in _calls(relaxed_json, where)]
    if relaxed is None and (relaxed_lists is not None or relaxed_json is not None):
        raise FormatError(f"{where}: 'relaxed list' and 'relaxed json' go with 'relaxed' lines")
    return case


def read_file(path):
    cases = []
    name = where = None
    fields = {}
    raw = path.read_bytes()
    if re.search(rb"[\x00-\x09\x0b-\x1f\x7f]", raw):
        raise FormatError(f"{path.name}: a raw control character (write it as \\u{{hex}})")
    for number, line in enumerate(raw.decode("utf-8").split("\n"), start=1):
        here = f"{path.name}:{number}"
        if line.endswith(" "):
            raise FormatError(f"{here}: white space at the end of the line (write it as \\u{{20}})")
        if not line or line.startswith("#"):
            continue
        match = _FIELD.match(line)
        if not match:
            raise FormatError(f"{here}: not a field line: {line!r}")
        key, value = match.group(1), match.group(2) or ""
        if key == "case":
            if name is not None:
                cases.append(_finish(fields, name, where))
            if not _NAME.match(value):
                raise FormatError(f"{here}: case names are [a-z0-9_]+")
            name, where, fields = value, here, {}
        elif name is None:
            raise FormatError(f"{here}: a field before the first 'case:' line")
        else:
            fields.setdefault(key, []).append(value)
    if name is not None:
        cases.append(_finish(fields, name, where))
    return cases


def read_all(directory=DIRECTORY):
    cases = [case for path in sorted(directory.glob("*.txt")) for case in read_file(path)]
    seen = {}
    for case in cases:
        if case.name in seen:
            raise FormatError(f"{case.where}: the name {case.name} is taken at {seen[case.name]}")
        seen[case.name] = case.where
    if not cases:
        raise FormatError(f"no cases in {directory}")
    return cases
