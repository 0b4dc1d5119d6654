#!/usr/bin/perl
# Debian's XBase::Index (libdbd-xbase-perl), an independent reader of MDX
# and NDX files, as a test oracle. It reads a tag's entries in its own way
# and gives each key's bytes and record number; it does not judge them.
#
#   xbase_index.pl walk INDEX TAG
#       every entry of TAG in the reader's order: "HEXKEY RECNO" per line
#   xbase_index.pl seek INDEX TAG HEXKEY
#       the first entry the reader finds at or after the key: "HEXKEY RECNO",
#       or nothing when it finds none
#
# Exits 1 with a message when the reader cannot open the tag.
use strict;
use warnings;
use XBase::Index;

my ($command, $file, $tag, $hex) = @ARGV;
die "usage: xbase_index.pl walk|seek INDEX TAG [HEXKEY]\n" unless defined $tag;
my $index = XBase::Index->new($file, tag => $tag);
unless ($index) {
    print STDERR "XBase::Index cannot open tag $tag of $file: ", (XBase::Index->errstr || "no reason given"), "\n";
    exit 1;
}
if ($command eq 'walk') {
    $index->prepare_select;
    while (my ($key, $rec_no) = $index->fetch) {
        print unpack("H*", $key), " $rec_no\n";
    }
} elsif ($command eq 'seek') {
    $index->prepare_select_eq(pack("H*", $hex));
    my ($key, $rec_no) = $index->fetch;
    print unpack("H*", $key), " $rec_no\n" if defined $key;
} else {
    die "unknown command $command\n";
}
exit 0;
