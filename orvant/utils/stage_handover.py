"""Handing element records over between the stages of a pipeline.

A stage called by a caller gives back new records, since the caller may still hold and change what
it passed in. Inside a pipeline, the records one of our stages returns to the next are seen by
nobody else, so that next stage may give them back as they are instead of copying them. A stage
class takes part by defining, beside its public method (``load`` or ``parse``), a private form of
it named ``_load_handed_over`` / ``_parse_handed_over``: called like the public one, it may return
the records it was given, and like the public one it returns records that nobody else holds.
"""


def handed_over_form(stage, method):
    """The private hand-over form of ``stage``'s public ``method`` ("load" or "parse"), bound to the
    stage; None when the stage's ``method`` is not the one of the class that defines the form beside
    it (a subclass or the instance replaced it: such a stage may keep or share records)."""
    private = "_%s_handed_over" % method
    if method in getattr(stage, "__dict__", ()) or private in getattr(stage, "__dict__", ()):
        return None
    cls = type(stage)
    owner = next((c for c in cls.__mro__ if method in c.__dict__), None)
    if owner is None or private not in owner.__dict__ or getattr(cls, private) is not owner.__dict__[private]:
        return None
    return getattr(stage, private)
