"""Fixture files of named arrays, the form tests/support/TestSupport.h reads:
per array a line "name count", then its count values on one line."""
import numpy as np


class NamedArrays:
    def __init__(self):
        self.lines = []

    def put(self, name, values, fmt=repr):
        """Adds the values, flattened as float64, each written as fmt(v) when fmt
        is callable, else as fmt % v."""
        values = np.asarray(values, dtype=np.float64).ravel()
        self.put_texts(name, [fmt(float(v)) if callable(fmt) else fmt % v for v in values])

    def put_texts(self, name, texts):
        """Adds values already written as text."""
        self.lines.append(f"{name} {len(texts)}")
        self.lines.append(" ".join(texts))

    def write(self, path):
        with open(path, "w") as f:
            f.write("\n".join(self.lines) + "\n")
