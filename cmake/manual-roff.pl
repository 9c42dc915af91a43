#!/usr/bin/perl
# Writes the program's manual as groff -ms input (tables for tbl) from the
# Markdown files named on the command line, in that order: README.md and the
# files of docs/. It knows the Markdown those files use: headings, paragraphs,
# "- " lists with indented continuation lines, code blocks indented by four
# blanks, tables of "|" rows, `code`, **bold** and [links](target) (the
# link's text is kept). Every line is escaped, so no text of a file becomes
# a groff request. perl is part of every Debian system (perl-base).
use strict;
use warnings;

binmode STDOUT, ':utf8';

sub escape {
    my ($text) = @_;
    $text =~ s/\\/\\e/g;
    $text =~ s/-/\\-/g;
    return $text;
}

# Inline markup of one escaped text.
sub inline {
    my ($text) = @_;
    $text = escape($text);
    $text =~ s/\[([^\]]*)\]\([^)]*\)/$1/g;
    $text =~ s/`([^`]*)`/\\f(CW$1\\fP/g;
    $text =~ s/\*\*([^*]+)\*\*/\\fB$1\\fP/g;
    return $text;
}

# A text line as groff reads it: never a request or a blank line.
sub line {
    my ($text) = @_;
    return "\\&$text\n";
}

print ".nr PS 10\n.nr VS 12\n.ds CH\n.ds CF %\n";
print ".TL\nSorvane 2 Manual\n.LP\n";

foreach my $file (@ARGV) {
    open(my $in, '<:encoding(UTF-8)', $file) or die "$file: $!\n";
    my @lines = <$in>;
    close $in;
    chomp @lines;
    my $mode = '';    # '', 'para', 'item', 'code', 'table'
    my @table;
    my $flush_table = sub {
        return unless @table;
        my $columns = 0;
        foreach my $row (@table) { $columns = @$row if @$row > $columns; }
        # A table with a cell longer than a page holds (the layout table)
        # becomes a list: each row's first cell, then the others below it.
        my $longest = 0;
        foreach my $row (@table) {
            foreach my $cell (@$row) { $longest = length($cell) if length($cell) > $longest; }
        }
        if ($longest > 1500) {
            foreach my $row (@table[1 .. $#table]) {
                my ($head, @rest) = @$row;
                print ".IP \"\" 2\n", line("\\fB" . inline($head) . "\\fR"), ".br\n";
                print line(inline(join(' ', @rest)));
            }
            @table = ();
            return;
        }
        # A long table goes on over pages, its header row repeated.
        print ".TS H\nallbox tab(\x{1F});\n", join(' ', 'lw(1.8i)', ('lx') x ($columns - 1)), ".\n";
        my $first = 1;
        foreach my $row (@table) {
            my @cells = map { "T{\n" . line(inline($_)) . "T}" } @$row;
            push @cells, "" while @cells < $columns;
            print join("\x{1F}", @cells), "\n";
            print ".TH\n" if $first;
            $first = 0;
        }
        print ".TE\n";
        @table = ();
    };
    foreach my $text (@lines) {
        if ($mode eq 'code') {
            if ($text =~ /^    (.*)$/) { print line(escape($1)); next; }
            if ($text eq '') { print "\n"; next; }
            print ".ft\n.DE\n";
            $mode = '';
        }
        if ($mode eq 'table' && $text !~ /^\|/) {
            $flush_table->();
            $mode = '';
        }
        if ($text =~ /^(#+)\s+(.*)$/) {
            my $level = length($1) > 3 ? 3 : length($1);
            print ".SH $level\n", line(inline($2)), ".PP\n";
            $mode = '';
        } elsif ($text =~ /^\|/) {
            next if $text =~ /^\|[-| :]+\|$/;    # the header's rule
            my $row = $text;
            $row =~ s/^\|\s*//;
            $row =~ s/\s*\|$//;
            push @table, [split /\s*\|\s*/, $row, -1];
            $mode = 'table';
        } elsif ($text =~ /^    (.*)$/ && $mode ne 'item' && $mode ne 'para') {
            print ".DS L\n.ft CW\n", line(escape($1));
            $mode = 'code';
        } elsif ($text =~ /^- (.*)$/) {
            print ".IP \\(bu 2\n", line(inline($1));
            $mode = 'item';
        } elsif ($text eq '') {
            $mode = '' if $mode ne 'table';
        } elsif ($mode eq 'item' || $mode eq 'para') {
            (my $more = $text) =~ s/^\s+//;
            print line(inline($more));
        } else {
            print ".PP\n", line(inline($text));
            $mode = 'para';
        }
    }
    print ".ft\n.DE\n" if $mode eq 'code';
    $flush_table->();
}
