# Sourced by the demo scripts.
# demo_tree <name> <build dir> <file>...: sets build, bin and demo (the
# pictures' folder, made if missing) for the tree, and stops the script with
# a clear message when the tree or one of the files in its bin is missing.
demo_tree() {
    local name="$1" dir="$2" f
    shift 2
    if [ -z "$dir" ] || [ ! -d "$dir" ]; then
        echo "usage: $name <build-dir>" >&2
        exit 64
    fi
    build="$(cd "$dir" && pwd)"
    bin="$build/bin"
    demo="$build/demo"
    mkdir -p "$demo"
    for f in "$@"; do
        if [ ! -f "$bin/$f" ]; then
            echo "$name: $bin/$f is missing; build the suite first" >&2
            exit 66
        fi
    done
}
