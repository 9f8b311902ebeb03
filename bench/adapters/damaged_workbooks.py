"""Writes large workbooks that differ from a sound one in one way each: a
stored or damaged sheet member, a container that lies about sizes or
checksums, a bad cell, row or rating deep inside the sheet, markup that
ends the fast paths. fmea_same.sh reads them with two builds, so that the
large reading paths (helper threads, the whole-member inflate) are compared
on failures too, not only on sound files.
  damaged_workbooks.py SOUND.xlsx OUT_DIR
"""
import os
import re
import struct
import sys
import zipfile

SHEET = "xl/worksheets/sheet1.xml"
STRINGS = "xl/sharedStrings.xml"


def members(path):
    with zipfile.ZipFile(path) as z:
        return [(i.filename, z.read(i.filename)) for i in z.infolist()]


def write(path, parts, stored=()):
    with zipfile.ZipFile(path, "w") as z:
        for name, data in parts:
            method = zipfile.ZIP_STORED if name in stored else zipfile.ZIP_DEFLATED
            z.writestr(name, data, compress_type=method)


def with_sheet(parts, change, member=SHEET):
    return [(n, change(d) if n == member else d) for n, d in parts]


def with_strings(parts, change):
    return with_sheet(parts, change, STRINGS)


def at_item(number, old, new):
    """Replaces old by new in the shared-string item of that number."""
    def change(xml):
        start = 0
        for _ in range(number + 1):
            start = xml.index(b"<si>", start) + 1
        return xml[:start] + xml[start:].replace(old, new, 1)
    return change


def row_span(xml, number):
    start = xml.index(b'<row r="%d"' % number)
    return start, xml.index(b"</row>", start) + len(b"</row>")


def replace_in_row(number, old, new):
    def change(xml):
        start, end = row_span(xml, number)
        row = xml[start:end]
        assert old in row, (number, old)
        return xml[:start] + row.replace(old, new, 1) + xml[end:]
    return change


def severity(number, prefix):
    """Puts prefix before the stored severity (column E) of a row."""
    cell = b'<c r="E%d"><v>' % number
    return replace_in_row(number, cell, cell + prefix)


def central_entry(data, member=SHEET):
    """Offset of the member's central directory entry."""
    end = data.rfind(b"PK\x05\x06")
    at = struct.unpack_from("<I", data, end + 16)[0]
    while data[at:at + 4] == b"PK\x01\x02":
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, at + 28)
        if bytes(data[at + 46:at + 46 + name_len]) == member.encode():
            return at
        at += 46 + name_len + extra_len + comment_len
    raise SystemExit("no sheet member")


def patch_central(path, offset_in_entry, fmt, value_of, member=SHEET):
    """Rewrites a field of the sheet's central directory entry and of its
    local header, where the same fields sit 2 bytes earlier."""
    data = bytearray(open(path, "rb").read())
    at = central_entry(data, member)
    value = value_of(struct.unpack_from(fmt, data, at + offset_in_entry)[0])
    struct.pack_into(fmt, data, at + offset_in_entry, value)
    local = struct.unpack_from("<I", data, at + 42)[0]
    struct.pack_into(fmt, data, local + offset_in_entry - 2, value)
    open(path, "wb").write(bytes(data))


def damage_stream(path):
    """Flips bytes in the middle of the sheet's deflate stream."""
    data = bytearray(open(path, "rb").read())
    local = struct.unpack_from("<I", data, central_entry(data) + 42)[0]
    size = struct.unpack_from("<I", data, local + 18)[0]
    name_len, extra_len = struct.unpack_from("<HH", data, local + 26)
    middle = local + 30 + name_len + extra_len + size // 2
    for i in range(middle, middle + 64):
        data[i] ^= 0x5A
    open(path, "wb").write(bytes(data))


def main():
    sound, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    parts = members(sound)
    sheet = dict(parts)[SHEET]
    last_row = int(re.findall(rb'<row r="(\d+)"', sheet)[-1])
    cases = {
        "sound": parts,
        "bom": with_sheet(parts, lambda x: b"\xef\xbb\xbf" + x),
        "bad-ref": with_sheet(parts, replace_in_row(15000, b'r="A15000"', b'r="A15000X"')),
        "bad-shared-index": with_sheet(parts, replace_in_row(12000, b"<v>", b"<v>99999999")),
        "inf-rating": with_sheet(parts, severity(10000, b"1e99")),
        "not-a-number": with_sheet(parts, severity(9000, b"x")),
        "xml-error": with_sheet(parts, replace_in_row(8000, b"</c>", b"")),
        "out-of-order": with_sheet(parts, lambda x: x.replace(b'<row r="9000"', b'<row r="8000"', 1)),
        "comment": with_sheet(parts, lambda x: x.replace(b'<row r="5000"', b'<!-- note --><row r="5000"', 1)),
        "cdata": with_sheet(parts, replace_in_row(6000, b"<v>", b"<v><![CDATA[]]>")),
        "pi": with_sheet(parts, lambda x: x.replace(b'<row r="7000"', b'<?pi x?><row r="7000"', 1)),
        "doctype": with_sheet(parts, lambda x: x.replace(b'<row r="7000"', b'<!DOCTYPE x><row r="7000"', 1)),
        "truncated": with_sheet(parts, lambda x: x[: len(x) * 3 // 5]),
        "no-row-numbers": with_sheet(parts, lambda x: re.sub(rb'<row r="\d+"', b"<row", x)),
        "last-row-error": with_sheet(parts, severity(last_row, b"1e99")),
        "early-error": with_sheet(parts, severity(3, b"1e99")),
        "second-error": with_sheet(parts, lambda x: severity(
            3000, b"1e99")(severity(19000, b"1e99")(x))),
        "unrated": with_sheet(parts, lambda x: re.sub(
            rb'<c r="E(\d*7)"><v>\d+</v>', rb'<c r="E\1" t="str"><v>n/a</v>', x)),
        "merged": with_sheet(parts, lambda x: x.replace(
            b"</sheetData>", b'</sheetData><mergeCells count="2"><mergeCell ref="B2:B40"/>'
            b'<mergeCell ref="F100:F180"/></mergeCells>', 1)),
        "self-closing-rows": with_sheet(parts, lambda x: x.replace(
            b"</sheetData>", b"".join(
                b'<row r="%d"/>' % n for n in range(last_row + 1, last_row + 250001))
            + b"</sheetData>", 1)),
        "crlf": with_sheet(parts, lambda x: x.replace(b"><", b">\r\n<")),
        "strings-xml-error": with_strings(parts, at_item(20000, b"</t>", b"")),
        "strings-two-errors": with_strings(parts, lambda x: at_item(
            9000, b"</t>", b"")(at_item(30000, b"<t>", b"<t a=>")(x))),
        "strings-error-then-truncated": with_strings(parts, lambda x: at_item(
            15000, b"</t>", b"")(x)[: len(x) * 4 // 5]),
        "strings-truncated": with_strings(parts, lambda x: x[: len(x) // 2]),
        "strings-comment": with_strings(parts, at_item(5000, b"<si>", b"<!-- c --><si>")),
        "strings-comment-then-error": with_strings(parts, lambda x: at_item(
            5000, b"<si>", b"<!-- c --><si>")(at_item(40000, b"</t>", b"")(x))),
        "strings-escapes": with_strings(parts, at_item(12345, b"</t>", b"_x000D__x005F_x</t>")),
    }
    for name, case in cases.items():
        write(os.path.join(out, name + ".xlsx"), case)
    write(os.path.join(out, "stored.xlsx"), parts, stored=(SHEET,))
    write(os.path.join(out, "crc.xlsx"), parts)
    patch_central(os.path.join(out, "crc.xlsx"), 16, "<I", lambda v: v ^ 1)
    write(os.path.join(out, "declared-small.xlsx"), parts)
    patch_central(os.path.join(out, "declared-small.xlsx"), 24, "<I", lambda v: v // 2)
    write(os.path.join(out, "declared-large.xlsx"), parts)
    patch_central(os.path.join(out, "declared-large.xlsx"), 24, "<I", lambda v: v * 2)
    write(os.path.join(out, "declared-one-piece.xlsx"), parts)
    patch_central(os.path.join(out, "declared-one-piece.xlsx"), 24, "<I", lambda v: 1000)
    write(os.path.join(out, "declared-zero.xlsx"), parts)
    patch_central(os.path.join(out, "declared-zero.xlsx"), 24, "<I", lambda v: 0)
    write(os.path.join(out, "strings-crc.xlsx"), parts)
    patch_central(os.path.join(out, "strings-crc.xlsx"), 16, "<I", lambda v: v ^ 1, STRINGS)
    write(os.path.join(out, "stream.xlsx"), parts)
    damage_stream(os.path.join(out, "stream.xlsx"))


if __name__ == "__main__":
    main()
