package signature
allow { input.x with input as {} }
