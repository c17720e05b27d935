#!/usr/bin/python3
"""Every help topic the program opens, and every link between the help pages, must lead
to an installed page and, with a fragment, to an element of that page with that id.
The topics are found in the sources, as the string literals that name an .html page.
    check-help-topics.py SOURCE_DIR INSTALLED_HELP_DIR
"""
import html.parser
import pathlib
import re
import sys

TOPIC = re.compile(r'"([A-Za-z0-9_.-]+\.html)(?:#([A-Za-z0-9_.:-]*))?"')


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids, self.links = set(), []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        for key in ('id', 'name') if tag == 'a' else ('id',):
            if attrs.get(key):
                self.ids.add(attrs[key])
        if tag == 'a' and attrs.get('href'):
            self.links.append(attrs['href'])


def main(source_dir, help_dir):
    source_dir, help_dir = pathlib.Path(source_dir), pathlib.Path(help_dir)
    pages = {}
    for path in sorted(help_dir.glob('*.html')):
        page = Page()
        page.feed(path.read_text(encoding='utf-8'))
        pages[path.name] = page
    if 'index.html' not in pages:
        print(f'FAIL: no start page index.html in {help_dir}')
        return 1

    wanted = []  # (where it is named, page, fragment or None)
    for path in sorted(source_dir.glob('src/**/*')):
        if path.suffix in ('.cpp', '.h'):
            for number, line in enumerate(path.read_text(encoding='utf-8').splitlines(), 1):
                for match in TOPIC.finditer(line):
                    where = f'{path.relative_to(source_dir)}:{number}'
                    wanted.append((where, match.group(1), match.group(2)))
    topics = len(wanted)
    for name, page in pages.items():
        for link in page.links:
            if re.match(r'^[a-z][a-z0-9+.-]*:', link):
                continue  # another site
            target, _, fragment = link.partition('#')
            wanted.append((f'link in {name}', target or name, fragment if '#' in link else None))

    failures = 0
    for where, target, fragment in wanted:
        if target not in pages:
            print(f'FAIL: {where}: help page {target} is not installed')
            failures += 1
        elif fragment is not None and fragment not in pages[target].ids:
            print(f'FAIL: {where}: {target} has no anchor "{fragment}"')
            failures += 1
    print(f'{topics} topic(s) named in the sources, {len(wanted) - topics} link(s), '
          f'{len(pages)} page(s), {failures} failure(s)')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(*sys.argv[1:]))
