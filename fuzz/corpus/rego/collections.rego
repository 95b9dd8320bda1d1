package signature
import future.keywords.in
names[n] { some s in input.subject; n := s.name }
digests[k] = v { some k, v in input.subject[0].digest }
allow = x {
  xs := [u | u := p.materials[_].uri; contains(u, "git")]
  m := {k: count(v) | v := digests[k]}
  x := count(xs) + m.sha256 * 2 - 8 / 4 % 3
  {1, 2} | {3} != {1} & {2}
  "img" in names
}
p := input.predicate
