#!/usr/bin/python3
"""Writes a tiny Parakeet model folder for tests: the four files the speech engine reads
(nemo128.onnx, encoder-model.int8.onnx, decoder_joint-model.int8.onnx, vocab.txt) with the real
input and output names, ranks and element types, and trivial compute.

    /usr/bin/python3 tests/capture/make_parakeet_model.py OUT_DIR [--kind energy|crafted|bench]

Needs Debian's python3-onnx. Every kind shares the front end: the preprocessor cuts the waveform
into frames of 160 samples (10 ms at 16 kHz) and the encoder passes them on, one encoder frame per
10 ms, features_lens = encoded_lengths = samples // 160.

energy   Frame feature = mean square of the frame. The joint emits "▁speech" once, on the first
         frame louder than 1e-4 (mean square), and blank everywhere else: a voiced clip transcribes
         as "speech", silence as "". The once-only rule rides on the decoder state: the joint
         always answers input_states_1 + 1, so only a decoder that keeps the states of emitted
         tokens (and drops those of blanks) sees the count rise.
crafted  Frame feature = mean of the frame, read as an integer code c = 10 * sel + dur:
         dur (0..4) is the duration index; sel 0..13 is the token id, 14 the count of tokens
         emitted so far (input_states_1, + 1 per joint call) mod 10 as a digit token, 15 the token
         fed in as `targets`. Vocabulary: "0".."9" (ids 0-9), "▁a" 10, "▁b" 11, "c" 12, "<blk>" 13.
bench    The real tensor sizes (encoder width 1024, states [2, batch, 640], 8,193 tokens and 5
         durations) with a joint that answers constant logits and its states unchanged: for
         timing the decoding loop.
Also writes identity.onnx (one Identity operator on a [1, 1] float) beside them for the same use.
"""
import argparse
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 17)]
HOP = 160
FEATURES = 128


def const(name, values, dtype=np.int64):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.array(values, dtype=dtype), name))


def save(graph, path):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="brivane-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def preprocessor(path, square):
    """waveforms [1, N] float, waveforms_lens [1] int64 -> features [1, 128, T], features_lens [1]."""
    nodes = [
        const("hop", [HOP]),
        const("zero", [0]),
        const("one", [1]),
        const("axis1", [1]),
        helper.make_node("Shape", ["waveforms"], ["wshape"]),
        helper.make_node("Gather", ["wshape", "one"], ["n"], axis=0),
        helper.make_node("Div", ["n", "hop"], ["t"]),
        helper.make_node("Mul", ["t", "hop"], ["used"]),
        helper.make_node("Slice", ["waveforms", "zero", "used", "axis1"], ["cut"]),
        helper.make_node("Concat", ["t", "hop"], ["framed_shape"], axis=0),
        helper.make_node("Reshape", ["cut", "framed_shape"], ["frames"]),
    ]
    if square:
        nodes.append(helper.make_node("Mul", ["frames", "frames"], ["power"]))
        nodes.append(helper.make_node("ReduceMean", ["power"], ["level"], axes=[1], keepdims=1))
    else:
        nodes.append(helper.make_node("ReduceMean", ["frames"], ["level"], axes=[1], keepdims=1))
    nodes += [
        const("feat_shape", [1, FEATURES]),
        helper.make_node("Expand", ["level", "feat_shape"], ["spread"]),          # [T, 128]
        helper.make_node("Transpose", ["spread"], ["by_feature"], perm=[1, 0]),  # [128, T]
        const("axis0", [0]),
        helper.make_node("Unsqueeze", ["by_feature", "axis0"], ["features"]),
        helper.make_node("Div", ["waveforms_lens", "hop"], ["features_lens"]),
    ]
    graph = helper.make_graph(
        nodes, "preprocessor",
        [helper.make_tensor_value_info("waveforms", TensorProto.FLOAT, [1, "samples"]),
         helper.make_tensor_value_info("waveforms_lens", TensorProto.INT64, [1])],
        [helper.make_tensor_value_info("features", TensorProto.FLOAT, [1, FEATURES, "frames"]),
         helper.make_tensor_value_info("features_lens", TensorProto.INT64, [1])])
    save(graph, path)


def encoder(path, width):
    """audio_signal [1, 128, T], length [1] -> outputs [1, width, T], encoded_lengths [1]."""
    nodes = [
        const("zero", [0]),
        const("one", [1]),
        const("axis1", [1]),
        helper.make_node("Slice", ["audio_signal", "zero", "one", "axis1"], ["first"]),  # [1, 1, T]
        const("widen", [1, width, 1]),
        helper.make_node("Expand", ["first", "widen"], ["outputs"]),
        helper.make_node("Identity", ["length"], ["encoded_lengths"]),
    ]
    graph = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["batch", FEATURES, "frames"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, ["batch"])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["batch", width, "frames"]),
         helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["batch"])])
    save(graph, path)


def joint(path, width, hidden, vocab, durations, body, counting=True):
    """The decoder and joint: real names, ranks and types; `body` makes `logits` [V + K]."""
    count = [const("one_f", [1.0], np.float32),
             helper.make_node("Add", ["input_states_1", "one_f"], ["output_states_1"])]
    if counting is False:
        count = [helper.make_node("Identity", ["input_states_1"], ["output_states_1"])]
    nodes = body() + [
        const("out_shape", [1, 1, 1, vocab + durations]),
        helper.make_node("Reshape", ["logits", "out_shape"], ["outputs"]),
    ] + count + [
        helper.make_node("Identity", ["input_states_2"], ["output_states_2"]),
        helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
    ]
    graph = helper.make_graph(
        nodes, "decoder_joint",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, ["batch", width, "frames"]),
         helper.make_tensor_value_info("targets", TensorProto.INT32, ["batch", "tokens"]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, ["batch"]),
         helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, [2, "batch", hidden]),
         helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, [2, "batch", hidden])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["batch", "frames", 1, vocab + durations]),
         helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, ["batch"]),
         helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, [2, "batch", hidden]),
         helper.make_tensor_value_info("output_states_2", TensorProto.FLOAT, [2, "batch", hidden])])
    save(graph, path)


def first_element(source, out):
    """The first element of `source` as a [1] float."""
    return [
        const(out + "_flat_shape", [-1]),
        helper.make_node("Reshape", [source, out + "_flat_shape"], [out + "_flat"]),
        const(out + "_start", [0]),
        const(out + "_end", [1]),
        helper.make_node("Slice", [out + "_flat", out + "_start", out + "_end"], [out]),
    ]


def energy_body(vocab, durations, speech_id, blank_id):
    def body():
        base = np.zeros(vocab + durations, np.float32)
        base[blank_id] = 0.5
        base[vocab + 1] = 1.0  # always advance one frame
        jump = np.zeros(vocab + durations, np.float32)
        jump[speech_id] = 1.0
        return first_element("encoder_outputs", "level") + first_element("input_states_1", "count") + [
            const("threshold", [1e-4], np.float32),
            const("half", [0.5], np.float32),
            helper.make_node("Greater", ["level", "threshold"], ["loud"]),
            helper.make_node("Less", ["count", "half"], ["fresh"]),
            helper.make_node("And", ["loud", "fresh"], ["speak"]),
            helper.make_node("Cast", ["speak"], ["speak_f"], to=TensorProto.FLOAT),
            helper.make_node("Constant", [], ["base"], value=numpy_helper.from_array(base, "base")),
            helper.make_node("Constant", [], ["jump"], value=numpy_helper.from_array(jump, "jump")),
            helper.make_node("Mul", ["jump", "speak_f"], ["lift"]),
            helper.make_node("Add", ["base", "lift"], ["logits"]),
        ]
    return body


def crafted_body(vocab, durations):
    def body():
        return first_element("encoder_outputs", "code_f") + first_element("input_states_1", "count_f") + [
            helper.make_node("Round", ["code_f"], ["code_r"]),
            helper.make_node("Cast", ["code_r"], ["code"], to=TensorProto.INT64),
            helper.make_node("Round", ["count_f"], ["count_r"]),
            helper.make_node("Cast", ["count_r"], ["count"], to=TensorProto.INT64),
            const("ten", [10]),
            helper.make_node("Div", ["code", "ten"], ["sel"]),
            helper.make_node("Mod", ["code", "ten"], ["dur"]),
            helper.make_node("Mod", ["count", "ten"], ["digit"]),
            const("flat", [-1]),
            helper.make_node("Cast", ["targets"], ["targets64"], to=TensorProto.INT64),
            helper.make_node("Reshape", ["targets64", "flat"], ["previous"]),
            const("sel_count", [14]),
            const("sel_previous", [15]),
            helper.make_node("Equal", ["sel", "sel_count"], ["is_count"]),
            helper.make_node("Equal", ["sel", "sel_previous"], ["is_previous"]),
            helper.make_node("Where", ["is_previous", "previous", "sel"], ["token_or_previous"]),
            helper.make_node("Where", ["is_count", "digit", "token_or_previous"], ["token"]),
            const("vocab", [vocab]),
            const("durations", [durations]),
            const("onoff", [0.0, 1.0], np.float32),
            helper.make_node("OneHot", ["token", "vocab", "onoff"], ["token_hot"], axis=-1),
            helper.make_node("OneHot", ["dur", "durations", "onoff"], ["dur_hot"], axis=-1),
            helper.make_node("Concat", ["token_hot", "dur_hot"], ["logits"], axis=-1),
        ]
    return body


def bench_body(vocab, durations):
    def body():
        logits = np.linspace(0.0, 1.0, vocab + durations, dtype=np.float32)
        return [helper.make_node("Constant", [], ["logits"], value=numpy_helper.from_array(logits, "logits"))]
    return body


def write_vocab(path, tokens):
    with open(path, "w", encoding="utf-8") as f:
        for i, token in enumerate(tokens):
            f.write(f"{token} {i}\n")


def identity(path):
    graph = helper.make_graph(
        [helper.make_node("Identity", ["x"], ["y"])], "identity",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 1])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 1])])
    save(graph, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir")
    parser.add_argument("--kind", choices=["energy", "crafted", "bench"], default="energy")
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    out = lambda name: os.path.join(args.out_dir, name)
    durations = 5
    if args.kind == "energy":
        tokens = ["<unk>", "▁speech", "<blk>"]
        width, hidden = 4, 8
        body = energy_body(len(tokens), durations, 1, 2)
    elif args.kind == "crafted":
        tokens = [str(d) for d in range(10)] + ["▁a", "▁b", "c", "<blk>"]
        width, hidden = 4, 8
        body = crafted_body(len(tokens), durations)
    else:
        tokens = ["<unk>"] + [f"▁t{i}" for i in range(1, 8192)] + ["<blk>"]
        width, hidden = 1024, 640
        body = bench_body(len(tokens), durations)
    preprocessor(out("nemo128.onnx"), square=args.kind == "energy")
    encoder(out("encoder-model.int8.onnx"), width)
    joint(out("decoder_joint-model.int8.onnx"), width, hidden, len(tokens), durations, body,
          counting=args.kind != "bench")
    write_vocab(out("vocab.txt"), tokens)
    identity(out("identity.onnx"))


if __name__ == "__main__":
    main()
