"""Helpers shared by the region-harness scripts."""
import subprocess


def run(args, data=None):
    """Standard output of a command; fails when the command does."""
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True,
                          universal_newlines=True).stdout


def parse_fasta(text):
    """[name, bases] per record, the name cut at the first blank."""
    records = []
    for line in text.splitlines():
        if line.startswith(">"):
            records.append([line[1:].split()[0], ""])
        elif records:
            records[-1][1] += line.strip()
    return records
