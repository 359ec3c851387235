#!/usr/bin/env python3
"""A Tk program for the desktop tests: an entry that has the focus and a green block below it, which
prints the clicks and wheel turns it gets. When asked to close (WM_DELETE_WINDOW) it prints what the
entry holds and ends."""
import sys
import tkinter

root = tkinter.Tk(className="Target")
root.title("Pelk target")
root.geometry("300x200+40+30")
entry = tkinter.Entry(root)
entry.pack(fill="x")
block = tkinter.Frame(root, background="#12ab34")
block.pack(fill="both", expand=True)
block.bind("<Button-1>", lambda e: print("click", flush=True))
block.bind("<Button-2>", lambda e: print("middle click", flush=True))
block.bind("<Button-4>", lambda e: print("wheel up", flush=True))
block.bind("<Button-5>", lambda e: print("wheel down", flush=True))


def close():
    print("typed: " + entry.get(), flush=True)
    root.destroy()


root.protocol("WM_DELETE_WINDOW", close)
entry.focus_set()
print("ready", flush=True)
root.mainloop()
sys.exit(0)
