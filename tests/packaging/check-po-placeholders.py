#!/usr/bin/python3
"""Every translation keeps the placeholders of its source text ("%s", "%u", and the
numbered "%0:s" that msgfmt does not know), and its leading and trailing blanks and line
ends, which the program joins texts with.
    check-po-placeholders.py CATALOGUE.po
"""
import re
import sys

PLACEHOLDER = re.compile(r'%(?:\d+:)?[-+ #0]*\d*(?:\.\d+)?[a-zA-Z%]')
KEYWORD = re.compile(r'^(msgctxt|msgid_plural|msgid|msgstr(?:\[\d+\])?) ')


ESCAPES = {'n': '\n', 'r': '\r', 't': '\t', '"': '"', '\\': '\\'}


def unquote(lines):
    text = ''.join(line[line.index('"') + 1:line.rindex('"')] for line in lines)
    return re.sub(r'\\(.)', lambda m: ESCAPES.get(m.group(1), '\\' + m.group(1)), text)


def entries(path):
    with open(path, encoding='utf-8') as po:
        for block in po.read().split('\n\n'):
            fields, current = {}, None
            for line in block.split('\n'):
                match = KEYWORD.match(line)
                if match:
                    current = match.group(1)
                    fields[current] = [line]
                elif line.startswith('"') and current:
                    fields[current].append(line)
                elif not line.startswith('#~'):
                    current = None
            if 'msgid' in fields:
                yield {key: unquote(lines) for key, lines in fields.items()}


def edges(text):
    return (text[:1] == ' ', text[-1:] == ' ', text.endswith('\n'))


def main(path):
    failures = 0
    for entry in entries(path):
        source = entry['msgid']
        if not source:
            continue
        sources = [source, entry.get('msgid_plural', source)]
        for key, text in entry.items():
            if not key.startswith('msgstr') or not text:
                continue
            if not any(sorted(PLACEHOLDER.findall(s)) == sorted(PLACEHOLDER.findall(text)) for s in sources):
                print(f'FAIL: placeholders differ: {source!r} -> {text!r}')
                failures += 1
            if edges(source) != edges(text):
                print(f'FAIL: blanks or line end at the edges differ: {source!r} -> {text!r}')
                failures += 1
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
