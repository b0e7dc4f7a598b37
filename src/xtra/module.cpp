// The Xtra module: the library that the host loads. Its exports and classes are added to it by
// the registration code; until then it carries the core library whole.
