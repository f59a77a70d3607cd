"""The JSON papers' bytes, which a paper of ours is in and nothing else, and the
bill of materials' serial number, which follows from the rest of it."""
import json
import uuid

# The namespace of the serial numbers: any fixed one would do.
NAMESPACE = uuid.UUID("3e1c9a0f-5d7b-4a44-9d56-0a3f7c2b8e61")


def text_of(document):
    """DOCUMENT as a paper of ours holds it, byte for byte once encoded as UTF-8."""
    return json.dumps(document, indent=2, sort_keys=True, ensure_ascii=False) + "\n"


def serial_number(bom):
    """The bill of materials' serialNumber: a UUID of the rest of it."""
    return f"urn:uuid:{uuid.uuid5(NAMESPACE, text_of(bom)[:-1])}"


def write(path, document):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text_of(document))
