#!/usr/bin/python3
"""Compares the damage lines of two runs of the differential driver.

  differential_damage.py BEFORE.txt AFTER.txt

A damaged file may be read differently by a later build only in ways that
lose nothing: the same points delivered and the first failed read at the
same point (a reading that now ends at the point count instead of failing
on at the same point), or a failure reported where the earlier build let
the damage pass. Any other difference is printed; the exit status is then
1. The lines that are not about damage are left to the caller.
"""
import re
import sys

DAMAGE = re.compile(r'^((?:damage|cut-plain)\S* seed=\d+ (?:format=\d+ v=\d+|size=\d+))')


def damage_lines(path):
    lines = {}
    with open(path) as f:
        for line in f:
            match = DAMAGE.match(line)
            if match:
                key = match.group(1)
                while key in lines:  # cut-plain keys repeat when sizes do
                    key += '+'
                lines[key] = line.rstrip('\n')
    return lines


def figures(line):
    return {
        'points': re.findall(r' (?:points|blocks)=([0-9a-f]+)', line),
        'first_failures': [f.split('>')[0] if f else '' for f in
                           (x.split()[0] if x.strip() else '' for x in re.findall(r'fails=\[([^\]]*)\]', line))],
        'silent': re.findall(r'silent=(\d)', line),
        'any_failure': any(x.strip() for x in re.findall(r'fails=\[([^\]]*)\]', line)),
    }


def main(before_path, after_path):
    before, after = damage_lines(before_path), damage_lines(after_path)
    counts = {'same': 0, 'reading ends': 0, 'newly reported': 0, 'worse': 0}
    for key, old in before.items():
        new = after.get(key)
        if new == old:
            counts['same'] += 1
            continue
        if new is None:
            print('missing in after:', old[:300])
            counts['worse'] += 1
            continue
        a, b = figures(old), figures(new)
        if a == b or (a['points'] == b['points'] and a['first_failures'] == b['first_failures'] and
                      a['silent'] == b['silent']):
            counts['reading ends'] += 1
        elif (a['silent'] == ['1'] and b['silent'] == ['0']) or (not a['any_failure'] and b['any_failure']):
            counts['newly reported'] += 1
        else:
            counts['worse'] += 1
            print('damage read otherwise:', old[:300])
            print('                  now:', new[:300])
    print('damaged files: ' + ', '.join('%d %s' % (n, what) for what, n in counts.items()))
    return 1 if counts['worse'] else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1], sys.argv[2]))
