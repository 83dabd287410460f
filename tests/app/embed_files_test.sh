#!/bin/sh
# The generator on small fixtures: it hashes each inline script of a page (and only those) for the policy, and
# refuses a build output with a file missing or one too many.
#   embed_files_test.sh <embed_files binary>
set -eu
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dist/assets" "$work/icons"
script='console.log("inline")'
printf '<html><script type="module" src="/assets/a.js"></script><script>%s</script><SCRIPT\n>x</SCRIPT></html>' \
  "$script" >"$work/dist/index.html"
printf 'export {}' >"$work/dist/assets/a.js"
printf 'icon' >"$work/icons/i.png"
expected_one=$(printf '%s' "$script" | openssl dgst -sha256 -binary | base64)
expected_two=$(printf 'x' | openssl dgst -sha256 -binary | base64)

"$tool" "$work/out.cpp" "$work/dist" "$work/icons" index.html assets/a.js -- i.png
grep -q "\"'sha256-$expected_one'\", \"'sha256-$expected_two'\", }" "$work/out.cpp" ||
  { echo "the inline scripts' hashes are not listed"; grep Hashes "$work/out.cpp"; exit 1; }
grep -q '(kStored0Hashes, 2)' "$work/out.cpp" || { echo "the page lists more than its two inline scripts"; exit 1; }

printf 'x' >"$work/dist/assets/extra.js"
if "$tool" "$work/out.cpp" "$work/dist" "$work/icons" index.html assets/a.js -- i.png 2>"$work/err"; then
  echo "an unexpected file was embedded without complaint"; exit 1
fi
grep -q "unexpected file .*assets/extra.js" "$work/err" || { cat "$work/err"; exit 1; }
rm "$work/dist/assets/extra.js" "$work/dist/assets/a.js"
if "$tool" "$work/out.cpp" "$work/dist" "$work/icons" index.html assets/a.js -- i.png 2>"$work/err"; then
  echo "a missing file went unnoticed"; exit 1
fi
grep -q "missing file .*assets/a.js" "$work/err" || { cat "$work/err"; exit 1; }
echo ok
