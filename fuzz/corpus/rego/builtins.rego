package signature
f(x) = y { y := concat("/", split(lower(upper(x)), "-")) }
allow {
  regex.match(`^https://[a-z.]+/b$`, input.predicate.builder.id)
  time.parse_rfc3339_ns("2020-01-01T00:00:00Z") < time.now_ns()
  sprintf("%s %d %v", ["a", 1, [1]]) == "a 1 [1]"
  sprintf("%+05d|%.3s|%-4x|%6.2f", [7, "abcdef", "hi", 3.14159]) != ""
  input.n * 3 - input.n > input.n
  object.get(input, ["predicate", "builder", "id"], "") != ""
  to_number("1.5") == 1.5
  f("a-b") == "a/b"
  endswith("abc", "c")
}
