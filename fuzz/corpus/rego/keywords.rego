package signature
import future.keywords
deny contains msg if {
  msg := sprintf("bad subject %s", [s.name])
  some s in input.subject
  not startswith(s.name, "img")
}
allow if {
  count(deny) == 0
  every k, v in input.subject[0].digest { k == "sha256"; count(v) > 0 }
}
