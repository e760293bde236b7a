#!/usr/bin/env python3
"""Writes zip_fixtures.hpp: two small packages made by Python's zipfile, the writer the ZIP
reader is checked against. Run from this folder: python3 make_zip_fixtures.py > zip_fixtures.hpp"""
import io
import struct
import zipfile


class NonSeekable(io.RawIOBase):
    """zipfile writes a data descriptor after every member when it cannot seek back."""

    def __init__(self):
        self.buf = bytearray()

    def writable(self):
        return True

    def seekable(self):
        return False

    def write(self, b):
        self.buf += b
        return len(b)


CONTENT = (b'<?xml version="1.0" encoding="UTF-8"?>\n<office:document-content><office:body><office:text>'
           + b'<text:p>Cao, kako si? Sutra idemo u skolu.</text:p>' * 2
           + b'</office:text></office:body></office:document-content>\n')


# An extended-timestamp extra field, longer in the local header (modification and access
# time) than in the central directory (modification time only), as some writers make it.
LOCAL_EXTRA = struct.pack('<HHBII', 0x5455, 9, 3, 1715941806, 1715941806)
CENTRAL_EXTRA = struct.pack('<HHBI', 0x5455, 5, 3, 1715941806)


def fill(z):
    for name, when, method, data in (
            ('mimetype', (2024, 5, 17, 10, 30, 4), zipfile.ZIP_STORED, b'application/vnd.oasis.opendocument.text'),
            ('content.xml', (2024, 5, 17, 10, 30, 6), zipfile.ZIP_DEFLATED, CONTENT),
            ('Pictures/\u0161ema.txt', (2024, 5, 17, 10, 30, 8), zipfile.ZIP_STORED, 'Šema: čćžšđ\n'.encode())):
        info = zipfile.ZipInfo(name, when)
        info.compress_type = method
        if name == 'content.xml':
            info.extra = LOCAL_EXTRA
        z.writestr(info, data)
        # The local header is written now, the central directory when the file closes.
        info.extra = CENTRAL_EXTRA if name == 'content.xml' else b''


def array(name, data):
    rows = [', '.join('0x%02x' % b for b in data[i:i + 16]) for i in range(0, len(data), 16)]
    return 'inline constexpr unsigned char %s[] = {\n    %s};\n' % (name, ',\n    '.join(rows))


seekable = io.BytesIO()
with zipfile.ZipFile(seekable, 'w') as z:
    fill(z)
    z.comment = b'A comment after the end record.'
streamed = NonSeekable()
with zipfile.ZipFile(streamed, 'w') as z:
    fill(z)

print('#pragma once\n')
print('// Made by tests/platform/archive/make_zip_fixtures.py (Python\'s zipfile): mimetype (stored),')
print('// content.xml (deflated, a longer extra field in its local header than in the central')
print('// directory), Pictures/šema.txt (stored, a UTF-8 name). The seekable package ends in a')
print('// comment; the streamed one has a data descriptor after each member and zero CRC and')
print('// sizes in its local headers.\n')
print('namespace tarnovel::testing::zip_fixtures {\n')
print('inline constexpr char content[] = R"(%s)";\n' % CONTENT.decode())
print(array('seekable', seekable.getvalue()))
print(array('streamed', bytes(streamed.buf)))
print('}  // namespace tarnovel::testing::zip_fixtures')
