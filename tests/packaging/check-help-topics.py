#!/usr/bin/python3
"""Every help topic the program opens, and every link between the help pages, must lead
to an installed page and, with a fragment, to an element of that page with that id.
The topics are found in the sources, as the string literals that name an .html page.
Links, visited or not, must stand out from the page in the light and the dark scheme
(contrast 4.5:1 at least, as WCAG asks of text).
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


def luminance(colour):
    channels = [int(colour[i:i + 2], 16) / 255 for i in (1, 3, 5)]
    linear = [c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4 for c in channels]
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]


def contrast(first, second):
    light, dark = sorted((luminance(first), luminance(second)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


def colours(css):
    """Selector -> {property: #rrggbb} of one block of rules."""
    rules = {}
    for selectors, body in re.findall(r'([^{}]+)\{([^{}]*)\}', css):
        for selector in (part.strip() for part in selectors.split(',')):
            for name, value in re.findall(r'(color|background)\s*:\s*(#[0-9a-fA-F]{6})', body):
                rules.setdefault(selector, {})[name] = value.lower()
    return rules


def check_link_colours(help_dir):
    css = (help_dir / 'help.css').read_text(encoding='utf-8')
    dark_at = css.find('@media (prefers-color-scheme: dark)')
    light = colours(css[:dark_at] if dark_at >= 0 else css)
    schemes = [('light', light)]
    if dark_at >= 0:
        dark = dict(light)
        for selector, values in colours(css[css.index('{', dark_at) + 1:]).items():
            dark[selector] = {**light.get(selector, {}), **values}
        schemes.append(('dark', dark))
    failures = 0
    for scheme, rules in schemes:
        page = rules.get('body', {}).get('background', '#ffffff')
        for selector in ('a', 'a:visited'):
            link = rules.get(selector, {}).get('color')
            if link is None or contrast(link, page) < 4.5:
                print(f'FAIL: {scheme} scheme: {selector} is {link} on {page}')
                failures += 1
    return failures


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
    failures += check_link_colours(help_dir)
    print(f'{topics} topic(s) named in the sources, {len(wanted) - topics} link(s), '
          f'{len(pages)} page(s), {failures} failure(s)')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(*sys.argv[1:]))
