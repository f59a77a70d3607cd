"""A paper that cannot be made of the facts given, in words for the one who
gave them."""


class PapersError(Exception):
    pass
