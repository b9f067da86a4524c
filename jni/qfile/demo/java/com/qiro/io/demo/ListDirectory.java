package com.qiro.io.demo;

import com.qiro.io.QiroFile;
import java.io.File;

/**
 * Lists a directory through libqfile, as the file manager sees it.
 *
 * Usage: ListDirectory DIR [name|type|newest|oldest|size]
 */
public final class ListDirectory {
    public static void main(String[] args) {
        String[] orders = {"name", "type", "newest", "oldest", "size"};
        if (args.length < 1 || args.length > 2) {
            System.err.println("usage: ListDirectory DIR [name|type|newest|oldest|size]");
            System.exit(2);
        }
        int order = 0;
        if (args.length == 2) {
            order = java.util.Arrays.asList(orders).indexOf(args[1]);
            if (order < 0) {
                System.err.println("unknown order " + args[1] + "; one of name, type, newest, oldest, size");
                System.exit(2);
            }
        }
        String[] names = new QiroFile().list(args[0], order);
        if (names == null) {
            System.err.println("cannot list " + args[0]);
            System.exit(1);
        }
        for (String name : names) {
            File f = new File(args[0], name);
            System.out.println(f.isDirectory() ? name + "/" : name);
        }
    }
}
