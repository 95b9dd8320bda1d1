package signature
import input.predicate as p
default allow = false
allow { subject_ok; builder_ok; not denied }
subject_ok { input.subject[_].name == "img" }
builder_ok = true { startswith(p.builder.id, "https://") } else = false { true }
denied { input.n != 12345678901234567890 }
