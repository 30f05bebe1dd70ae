// Animates one chess game converted by kelvast.
//
// The converted file comes in as POV-Ray's include header, so it is parsed
// before this scene and needs no renaming:
//
//   kelvast game.pgn -e
//   povray chess.ini +HIgame.pgn.inc
//
// chess.ini sets the version and maps the animation clock to plies. The
// converted file declares one spline per piece (S_<slot>_<side>), with the ply
// as time, x = file (0-7 for a-h), z = rank (0-7 for 1-8) and y = 8 once the
// piece has been taken; a piece stands on the square of ply k at time k. With
// -e it also declares the number of plies, the moves in SAN, their squares,
// the players and the result (see the README), which the caption and the
// highlights use, and when each pawn promoted into what. Without -e only the
// pieces are shown.
//
// The scene does not follow the splines' own timing: it moves each piece from
// where it stands after one ply to where it stands after the next, eased,
// within the first part of the ply, and holds the rest of the ply still.
//
// Switches, each settable from the command line as Declare=Name=Value:
//   Ply        the ply to show (fractions show a move under way); without it
//              the animation clock (in plies) when animating, or, where the
//              array Frame_Plies is declared, its element for the frame, and
//              otherwise the last position of the game
//   Hold       the part of each ply held still after the move (default 0.4)
//   Camera     0 from White's side (default), 1 from Black's side, 2 straight
//              down, 3 a slow orbit (Orbit_Speed degrees per ply, default 6)
//   Caption    0 to show no caption (default 1)
//   Quality    0 for quick drafts: one hard-shadowed light, no reflections
//              (default 1)
//   Arrows, Circles, Badge, Eval_Bar, Clocks, Subtitle, Subtitle_Lines,
//   HoldAnnotated  the annotations of a file converted with -e: see
//              annotations.inc
//   Test_View  1 for a top-down orthographic view in flat colours that code
//              each piece's side and kind (see Piece_Texture) and the marked
//              squares, used by the render tests to read the position back
//              from the picture; 2 for the chosen camera in flat colours that
//              code each square (see Square_Texture)
//   Trace      1 to print where each piece is drawn (for the render tests)
#version 3.7;

#ifndef (S_QR_White)
    #error concat("No converted game given: convert one with 'kelvast game.pgn -e' and pass it with ",
                  "+HIgame.pgn.inc (or Include_Header=).")
#end
#ifndef (S_KRP_Black)
    #error "The converted game is incomplete (no S_KRP_Black): convert it again with 'kelvast game.pgn -e'."
#end

#ifndef (Test_View) #declare Test_View = 0; #end
#ifndef (Trace) #declare Trace = 0; #end
#ifndef (Hold) #declare Hold = 0.4; #end
#ifndef (Camera) #declare Camera = 0; #end
#ifndef (Orbit_Speed) #declare Orbit_Speed = 6; #end
#ifndef (Caption) #declare Caption = 1; #end
#ifndef (Quality) #declare Quality = 1; #end
#if (Hold < 0 | Hold > 0.9) #error "Hold must lie between 0 and 0.9 (the part of each ply held still)." #end

// Comments, marks, clocks and evaluations, where the file has them (-e).
#ifdef (S_Comment) #include "annotations.inc" #end

// The ply shown. Past the last ply the splines hold their end points; with
// S_Plies known, the clock is held there too, so that everything that depends
// on the ply (promotions, the caption) stops with the game.
#ifndef (Ply)
    #if (clock_on)
        // A renderer may give the ply of each frame in a table.
        #ifdef (Frame_Plies)
            #declare Ply = Frame_Plies[frame_number - 1];
        #else
            #declare Ply = clock;
        #end
    #else
        #ifdef (S_Plies)
            #declare Ply = S_Plies;
        #else
            // Without S_Plies the length of the game is unknown; any ply past
            // its end shows the last position.
            #declare Ply = 10000;
        #end
    #end
#end
#ifdef (S_Plies)
    #if (Ply > S_Plies) #declare Ply = S_Plies; #end
    #debug concat("Showing ply ", str(Ply, 0, 1), " of ", str(S_Plies, 0, 0), "\n")
#end
#if (Ply < 0) #declare Ply = 0; #end

// Within ply During = Before + 1 the pieces move from where they stand after
// ply Before to where they stand after ply During; Motion runs from 0 to 1
// over the first 1 - Hold of the ply and then holds.
#declare Before = floor(Ply);
#declare During = Before + 1;
#declare Phase = Ply - Before;
#declare Motion = min(1, Phase / (1 - Hold));

// The ply whose move the caption and the highlights show: the move under way,
// or at a whole ply the move just made; Settled says it has been made.
#declare Shown = (Phase > 0 ? During : Before);
#declare Settled = (Phase = 0 | Motion >= 1);

global_settings { assumed_gamma 1.0 max_trace_level 5 charset utf8 }

// Piece kinds, numbered as in the converter.
#declare Kind_Pawn = 1;
#declare Kind_Knight = 2;
#declare Kind_Bishop = 3;
#declare Kind_Rook = 4;
#declare Kind_Queen = 5;
#declare Kind_King = 6;

#declare Side_White = 0;
#declare Side_Black = 1;

//------------------------------------------------------------------------------
// Materials

#declare White_Piece_Texture = texture {
    pigment { rgb <0.92, 0.86, 0.74> }
    finish { ambient 0 diffuse 0.75 specular 0.45 roughness 0.02 reflection 0.04 * Quality }
}
#declare Black_Piece_Texture = texture {
    pigment { rgb <0.045, 0.035, 0.03> }
    finish { ambient 0 diffuse 0.7 specular 0.7 roughness 0.01 reflection 0.08 * Quality }
}
#declare Light_Square_Texture = texture {
    pigment {
        wood turbulence 0.08
        color_map { [0 rgb <0.86, 0.72, 0.50>] [0.7 rgb <0.80, 0.64, 0.42>] [1 rgb <0.86, 0.72, 0.50>] }
        scale 0.08 rotate <90, 0, 10>
    }
    finish { ambient 0 diffuse 0.8 specular 0.15 roughness 0.05 }
}
#declare Dark_Square_Texture = texture {
    pigment {
        wood turbulence 0.08
        color_map { [0 rgb <0.30, 0.16, 0.08>] [0.7 rgb <0.24, 0.12, 0.06>] [1 rgb <0.30, 0.16, 0.08>] }
        scale 0.08 rotate <90, 0, 10>
    }
    finish { ambient 0 diffuse 0.8 specular 0.15 roughness 0.05 }
}
#declare Frame_Texture = texture {
    pigment {
        wood turbulence 0.1
        color_map { [0 rgb <0.16, 0.08, 0.04>] [0.6 rgb <0.11, 0.05, 0.025>] [1 rgb <0.16, 0.08, 0.04>] }
        scale 0.15 rotate <90, 0, 0>
    }
    finish { ambient 0 diffuse 0.8 specular 0.3 roughness 0.03 }
}

// A flat, unlit colour: the picture holds exactly the pigment.
#macro Flat_Texture(Colour)
    texture { pigment { rgb Colour } finish { ambient 0 diffuse 0 emission 1 } }
#end

// In the test view a piece's red channel gives its side (1 White, 0.5 Black)
// and its green channel its kind (kind / 8); blue is 1. The board squares
// have red 0 and blue 0.
#macro Piece_Texture(Side, Kind)
    #if (Test_View)
        Flat_Texture(<(Side = Side_White ? 1 : 0.5), Kind / 8, 1>)
    #else
        #if (Side = Side_White) texture { White_Piece_Texture } #else texture { Black_Piece_Texture } #end
    #end
#end

//------------------------------------------------------------------------------
// Piece shapes: one unit is one square; each piece stands on y = 0 with its
// axis on the y axis. Bodies are lathes of <radius, height> points; in a
// cubic_spline lathe or prism the first and the last point only steer the
// curve.

// The turned foot all pieces share, up to the height of its top moulding.
#macro Foot(Radius)
    lathe {
        linear_spline 9,
        <0, 0>, <Radius, 0>, <Radius, 0.05>, <Radius - 0.025, 0.075>, <Radius - 0.015, 0.1>,
        <Radius - 0.05, 0.125>, <Radius - 0.06, 0.15>, <Radius - 0.09, 0.16>, <0, 0.16>
    }
#end

// A collar: a flat ring where a neck meets a head.
#macro Collar(Height, Radius)
    union {
        cylinder { <0, Height - 0.02, 0>, <0, Height + 0.02, 0>, Radius - 0.02 }
        torus { Radius - 0.02, 0.02 translate Height * y }
    }
#end

#declare Pawn_Shape = union {
    Foot(0.3)
    lathe {
        cubic_spline 7,
        <0.28, 0.10>, <0.22, 0.15>, <0.15, 0.26>, <0.105, 0.38>, <0.09, 0.46>, <0.08, 0.5>, <0.07, 0.56>
    }
    Collar(0.45, 0.17)
    sphere { <0, 0.58, 0>, 0.14 }
}

#declare Rook_Shape = union {
    Foot(0.33)
    lathe {
        cubic_spline 6,
        <0.30, 0.05>, <0.25, 0.15>, <0.205, 0.35>, <0.2, 0.55>, <0.22, 0.66>, <0.26, 0.75>
    }
    Collar(0.66, 0.25)
    difference {
        cylinder { <0, 0.66, 0>, <0, 0.9, 0>, 0.25 }
        cylinder { <0, 0.8, 0>, <0, 1, 0>, 0.16 }
        #local I = 0;
        #while (I < 4)
            box { <-0.045, 0.8, -0.4>, <0.045, 1, 0.4> rotate (I * 45 + 22.5) * y }
            #local I = I + 1;
        #end
    }
}

#declare Bishop_Shape = union {
    Foot(0.32)
    lathe {
        cubic_spline 7,
        <0.30, 0.05>, <0.24, 0.15>, <0.16, 0.3>, <0.115, 0.48>, <0.1, 0.62>, <0.1, 0.66>, <0.09, 0.7>
    }
    Collar(0.64, 0.17)
    difference {
        sphere { 0, 1 scale <0.15, 0.24, 0.15> translate 0.86 * y }
        // The mitre's slit.
        box { <-0.3, -0.014, -0.3>, <0.3, 0.014, 0.03> rotate 40 * x rotate -30 * y translate <0, 0.92, 0> }
    }
    sphere { <0, 1.12, 0>, 0.045 }
    cone { <0, 1.06, 0>, 0.035, <0, 1.1, 0>, 0.02 }
}

#declare Queen_Shape = union {
    Foot(0.35)
    lathe {
        cubic_spline 7,
        <0.33, 0.05>, <0.27, 0.15>, <0.17, 0.34>, <0.12, 0.56>, <0.11, 0.78>, <0.11, 0.84>, <0.1, 0.9>
    }
    Collar(0.78, 0.2)
    Collar(0.84, 0.16)
    // The crown: a flared cup with a ring of points and a dome.
    lathe {
        linear_spline 5,
        <0, 0.84>, <0.11, 0.84>, <0.2, 1.04>, <0.19, 1.06>, <0, 1.02>
    }
    #local I = 0;
    #while (I < 9)
        sphere { <0.2, 1.07, 0>, 0.035 rotate I * 40 * y }
        #local I = I + 1;
    #end
    sphere { 0, 1 scale <0.15, 0.1, 0.15> translate 1.04 * y }
    sphere { <0, 1.17, 0>, 0.05 }
}

#declare King_Shape = union {
    Foot(0.36)
    lathe {
        cubic_spline 7,
        <0.34, 0.05>, <0.28, 0.15>, <0.18, 0.36>, <0.125, 0.6>, <0.115, 0.84>, <0.115, 0.9>, <0.1, 0.96>
    }
    Collar(0.84, 0.21)
    Collar(0.9, 0.17)
    lathe {
        linear_spline 5,
        <0, 0.9>, <0.12, 0.9>, <0.19, 1.1>, <0.17, 1.13>, <0, 1.13>
    }
    sphere { 0, 1 scale <0.17, 0.07, 0.17> translate 1.12 * y }
    // The cross.
    box { <-0.035, 1.16, -0.035>, <0.035, 1.44, 0.035> }
    box { <-0.12, 1.28, -0.035>, <0.12, 1.35, 0.035> }
}

// The side view of a horse's head and neck (facing -z), cut out of a slab
// across x: the points are <z, y>, and the matrix turns the prism's x, y and
// z into z, x and y.
#declare Knight_Profile = prism {
    linear_sweep cubic_spline -0.14, 0.14, 23,
    <-0.26, 0.12>, <0.27, 0.12>, <0.28, 0.35>, <0.25, 0.55>, <0.19, 0.74>, <0.12, 0.88>, <0.07, 0.96>,
    <0.04, 1.05>, <-0.02, 0.95>, <-0.1, 0.92>, <-0.2, 0.83>, <-0.3, 0.70>, <-0.36, 0.61>, <-0.36, 0.55>,
    <-0.32, 0.51>, <-0.22, 0.51>, <-0.12, 0.55>, <-0.08, 0.48>, <-0.15, 0.38>, <-0.24, 0.26>, <-0.26, 0.12>,
    <0.27, 0.12>, <0.28, 0.35>
    matrix <0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0>
}
#declare Knight_Shape = union {
    Foot(0.34)
    difference {
        intersection {
            object { Knight_Profile }
            // Rounds the sides of the head and neck.
            sphere { 0, 1 scale <0.16, 0.75, 0.45> translate <0, 0.45, -0.02> }
        }
        // Eyes.
        sphere { <0.13, 0.8, -0.1>, 0.03 }
        sphere { <-0.13, 0.8, -0.1>, 0.03 }
    }
}

#macro Piece_Shape(Kind)
    #switch (Kind)
        #case (Kind_Pawn) object { Pawn_Shape } #break
        #case (Kind_Knight) object { Knight_Shape } #break
        #case (Kind_Bishop) object { Bishop_Shape } #break
        #case (Kind_Rook) object { Rook_Shape } #break
        #case (Kind_Queen) object { Queen_Shape } #break
        #case (Kind_King) object { King_Shape } #break
    #end
#end

//------------------------------------------------------------------------------
// The game: the 32 paths, where each piece is in the ply under way and how it
// gets there. Pieces are numbered 16 x side + slot.

#declare Paths = array[32] {
    S_QR_White, S_QN_White, S_QB_White, S_Q_White, S_K_White, S_KB_White, S_KN_White, S_KR_White,
    S_QRP_White, S_QNP_White, S_QBP_White, S_QP_White, S_KP_White, S_KBP_White, S_KNP_White, S_KRP_White,
    S_QR_Black, S_QN_Black, S_QB_Black, S_Q_Black, S_K_Black, S_KB_Black, S_KN_Black, S_KR_Black,
    S_QRP_Black, S_QNP_Black, S_QBP_Black, S_QP_Black, S_KP_Black, S_KBP_Black, S_KNP_Black, S_KRP_Black
}
#declare Slot_Kinds = array[16] {
    Kind_Rook, Kind_Knight, Kind_Bishop, Kind_Queen, Kind_King, Kind_Bishop, Kind_Knight, Kind_Rook,
    Kind_Pawn, Kind_Pawn, Kind_Pawn, Kind_Pawn, Kind_Pawn, Kind_Pawn, Kind_Pawn, Kind_Pawn
}
#declare Slot_King = 4;

// Pawns that never promoted, or a file converted by a kelvast that declared
// only the pawns that did: promoted at ply 0 into nothing.
#ifndef (S_QRP_White_Promoted) #declare S_QRP_White_Promoted = 0; #declare S_QRP_White_PromotedTo = ""; #end
#ifndef (S_QNP_White_Promoted) #declare S_QNP_White_Promoted = 0; #declare S_QNP_White_PromotedTo = ""; #end
#ifndef (S_QBP_White_Promoted) #declare S_QBP_White_Promoted = 0; #declare S_QBP_White_PromotedTo = ""; #end
#ifndef (S_QP_White_Promoted) #declare S_QP_White_Promoted = 0; #declare S_QP_White_PromotedTo = ""; #end
#ifndef (S_KP_White_Promoted) #declare S_KP_White_Promoted = 0; #declare S_KP_White_PromotedTo = ""; #end
#ifndef (S_KBP_White_Promoted) #declare S_KBP_White_Promoted = 0; #declare S_KBP_White_PromotedTo = ""; #end
#ifndef (S_KNP_White_Promoted) #declare S_KNP_White_Promoted = 0; #declare S_KNP_White_PromotedTo = ""; #end
#ifndef (S_KRP_White_Promoted) #declare S_KRP_White_Promoted = 0; #declare S_KRP_White_PromotedTo = ""; #end
#ifndef (S_QRP_Black_Promoted) #declare S_QRP_Black_Promoted = 0; #declare S_QRP_Black_PromotedTo = ""; #end
#ifndef (S_QNP_Black_Promoted) #declare S_QNP_Black_Promoted = 0; #declare S_QNP_Black_PromotedTo = ""; #end
#ifndef (S_QBP_Black_Promoted) #declare S_QBP_Black_Promoted = 0; #declare S_QBP_Black_PromotedTo = ""; #end
#ifndef (S_QP_Black_Promoted) #declare S_QP_Black_Promoted = 0; #declare S_QP_Black_PromotedTo = ""; #end
#ifndef (S_KP_Black_Promoted) #declare S_KP_Black_Promoted = 0; #declare S_KP_Black_PromotedTo = ""; #end
#ifndef (S_KBP_Black_Promoted) #declare S_KBP_Black_Promoted = 0; #declare S_KBP_Black_PromotedTo = ""; #end
#ifndef (S_KNP_Black_Promoted) #declare S_KNP_Black_Promoted = 0; #declare S_KNP_Black_PromotedTo = ""; #end
#ifndef (S_KRP_Black_Promoted) #declare S_KRP_Black_Promoted = 0; #declare S_KRP_Black_PromotedTo = ""; #end
// The ply of each pawn's promotion and the piece it became ("" for none;
// "Queen" at ply 0: a queen from the start, in a set-up position).
#declare Promoted_At = array[16] {
    S_QRP_White_Promoted, S_QNP_White_Promoted, S_QBP_White_Promoted, S_QP_White_Promoted,
    S_KP_White_Promoted, S_KBP_White_Promoted, S_KNP_White_Promoted, S_KRP_White_Promoted,
    S_QRP_Black_Promoted, S_QNP_Black_Promoted, S_QBP_Black_Promoted, S_QP_Black_Promoted,
    S_KP_Black_Promoted, S_KBP_Black_Promoted, S_KNP_Black_Promoted, S_KRP_Black_Promoted
}
#declare Promoted_To = array[16] {
    S_QRP_White_PromotedTo, S_QNP_White_PromotedTo, S_QBP_White_PromotedTo, S_QP_White_PromotedTo,
    S_KP_White_PromotedTo, S_KBP_White_PromotedTo, S_KNP_White_PromotedTo, S_KRP_White_PromotedTo,
    S_QRP_Black_PromotedTo, S_QNP_Black_PromotedTo, S_QBP_Black_PromotedTo, S_QP_Black_PromotedTo,
    S_KP_Black_PromotedTo, S_KBP_Black_PromotedTo, S_KNP_Black_PromotedTo, S_KRP_Black_PromotedTo
}

// The kind named by a promotion ("Queen", "Rook", "Bishop" or "Knight").
#macro Kind_Named(Name)
    #local Kind = 0;
    #if (strcmp(Name, "Queen") = 0) #local Kind = Kind_Queen; #end
    #if (strcmp(Name, "Rook") = 0) #local Kind = Kind_Rook; #end
    #if (strcmp(Name, "Bishop") = 0) #local Kind = Kind_Bishop; #end
    #if (strcmp(Name, "Knight") = 0) #local Kind = Kind_Knight; #end
    #if (Kind = 0) #error concat("Unknown promotion kind \"", Name, "\"") #end
    Kind
#end

// The kind of piece I after ply P.
#macro Kind_After(I, P)
    #local Slot = mod(I, 16);
    #local Kind = Slot_Kinds[Slot];
    #if (Kind = Kind_Pawn)
        #local Pawn = (I < 16 ? Slot - 8 : Slot);
        #if (strlen(Promoted_To[Pawn]) > 0 & P >= Promoted_At[Pawn])
            #local Kind = Kind_Named(Promoted_To[Pawn]);
        #end
    #end
    Kind
#end

#macro Off_Board(Point) (Point.y > 4) #end

// The ply at which piece I was taken: 0 for a piece absent from the start
// (the splines hold it at y = 8 throughout) and Never for one never taken.
// Off the board is for good, so a binary search over the plies finds it.
#declare Never = 1e9;
#declare Last_Ply = 4096;
#ifdef (S_Plies) #declare Last_Ply = S_Plies; #end
#macro Taken_Ply(I)
    #local Path = spline { Paths[I] }
    #if (Off_Board(Path(0)))
        #local Result = 0;
    #elseif (!Off_Board(Path(Last_Ply)))
        #local Result = Never;
    #else
        #local On = 0;
        #local Off = Last_Ply;
        #while (Off - On > 1)
            #local Middle = floor((On + Off) / 2);
            #if (Off_Board(Path(Middle))) #local Off = Middle; #else #local On = Middle; #end
        #end
        #local Result = Off;
    #end
    Result
#end

#declare Taken_At = array[32];
#declare Start = array[32];
#declare End = array[32];
#for (I, 0, 31)
    #declare Taken_At[I] = Taken_Ply(I);
    #declare Start[I] = Paths[I](Before);
    #declare End[I] = Paths[I](During);
#end

#macro Moves(I) (vlength(End[I] - Start[I]) > 0.01) #end

// Taken pieces are set down beside the board in the order they were taken,
// smaller, in a row of up to 16: White's beyond the a-file from rank 8 on,
// Black's beyond the h-file from rank 1 on.
#declare Tray_Scale = 0.6;
#macro Tray_Place(I)
    #local Count = 0;
    #for (J, 16 * div(I, 16), 16 * div(I, 16) + 15)
        #if (Taken_At[J] > 0 & Taken_At[J] < Taken_At[I]) #local Count = Count + 1; #end
    #end
    #if (I < 16)
        #local Place = <-1.55, -0.14, 7.25 - Count / 2>;
    #else
        #local Place = <8.55, -0.14, -0.25 + Count / 2>;
    #end
    Place
#end

#macro Ease(T) ((1 - cos(pi * T)) / 2) #end

// From A to B as T goes from 0 to 1, rising at once to Height above the
// straight line and setting down at the end; the smaller Power, the longer
// it stays up (a square root for knights, a fourth root for a castling rook,
// which must stay above its king while it passes it).
#macro Hop(A, B, Height, Power, T)
    (A + (B - A) * Ease(T) + Height * pow(max(0, sin(pi * T)), Power) * y)
#end

// The part of the ply under way, from 0 to 1, over which piece I, taken in
// this ply, leaves its square: from when its captor is a little less than a
// square away until 0.6 ply later, or the end of the ply.
#macro Leaving(I)
    #local Captor = -1;
    #for (J, 16 - 16 * div(I, 16), 31 - 16 * div(I, 16))
        #if (Moves(J) & !Off_Board(End[J])) #local Captor = J; #end
    #end
    #local Begin = 0;
    #if (Captor >= 0)
        #local Length = vlength(End[Captor] - Start[Captor]);
        #local Begin = (1 - Hold) * acos(1 - 2 * max(0, 1 - 0.7 / Length)) / pi;
    #end
    min(1, max(0, (Phase - Begin) / min(0.6, 1 - Begin)))
#end

// Whether rook I, moving in the ply under way, is castling: its king moves
// too, or (in Chess960, where the king may keep its square) stands on the
// rook's way along the rank. Nothing else lets a rook and its king move in
// one ply or a rook pass its king.
#macro Castling_Rook(I)
    #local King = 16 * div(I, 16) + Slot_King;
    #local Low = min(Start[I].x, End[I].x);
    #local High = max(Start[I].x, End[I].x);
    (Moves(King) | (abs(Start[King].z - Start[I].z) < 0.1 & abs(End[I].z - Start[I].z) < 0.1
                    & Start[King].x > Low - 0.1 & Start[King].x < High + 0.1))
#end

// Piece I as it stands or moves in the ply under way.
#macro Piece(I)
    #local Side = div(I, 16);
    #local Kind = Kind_After(I, Before);
    #local Scale = 1;
    #if (Taken_At[I] <= Before)
        #local Place = Tray_Place(I);
        #local Scale = Tray_Scale;
    #elseif (Taken_At[I] = During)
        #local T = Leaving(I);
        #local Place = Hop(Start[I], Tray_Place(I), 1.8, 0.5, T);
        #local Scale = 1 - (1 - Tray_Scale) * Ease(T);
    #elseif (!Moves(I))
        #local Place = Start[I];
    #else
        // Knights hop over the pieces in their way; in castling the rook
        // passes over its king, high enough to clear its cross.
        #local Castling = (Kind = Kind_Rook & Castling_Rook(I));
        #if (Kind = Kind_Knight | Castling)
            #local Place = (Castling ? Hop(Start[I], End[I], 1.8, 0.25, Motion) : Hop(Start[I], End[I], 1.5, 0.5, Motion));
        #else
            #local Place = Start[I] + (End[I] - Start[I]) * Ease(Motion);
        #end
        // A promoting pawn becomes its new piece on arrival.
        #if (Motion >= 1) #local Kind = Kind_After(I, During); #end
    #end
    #if (Trace)
        #debug concat("Piece ", str(I, 0, 0), " kind ", str(Kind, 0, 0), " at <", vstr(3, Place, ", ", 0, 4),
                      "> scale ", str(Scale, 0, 3), "\n")
    #end
    #if (Taken_At[I] > 0)
        object {
            Piece_Shape(Kind)
            #if (Kind = Kind_Knight)
                rotate (Side = Side_White ? 110 : -70) * y
            #end
            Piece_Texture(Side, Kind)
            scale Scale
            translate Place
        }
    #end
#end

#for (I, 0, 31)
    Piece(I)
#end

//------------------------------------------------------------------------------
// Board: square (file, rank) is centred on <file, 0, rank>; a1 = <0, 0, 0> is
// dark. The playing surface is y = 0.

// The moves and tags of the game, where the file has them (-e).
#declare Has_Moves = 0;
#ifdef (S_Moves) #declare Has_Moves = 1; #end

// The squares of the shown move, and the king in check after it: all taken
// from the position before and after ply Shown, so that they follow what is
// on the board at every frame (at a whole ply, Shown is the ply just made,
// not the one about to be). A castling marks the king's two squares and,
// where the king keeps its square (in Chess960), the rook's two.
#declare Highlights = array[5] { <-1, 0, -1>, <-1, 0, -1>, <-1, 0, -1>, <-1, 0, -1>, <-1, 0, -1> }
#if (Has_Moves & Shown >= 1 & Test_View != 2)
    #if (S_From[Shown].x >= 0)
        #declare Highlights[0] = S_From[Shown];
        #declare Highlights[1] = S_To[Shown];
        // Ply p is played by White when p + S_FirstSide is odd.
        #declare Mover = 1 - mod(Shown + S_FirstSide, 2);
        #if (strlen(S_Moves[Shown]) >= 3 & vlength(S_From[Shown] - S_To[Shown]) < 0.1)
            #if (strcmp(substr(S_Moves[Shown], 1, 3), "O-O") = 0)
                #for (J, 16 * Mover, 16 * Mover + 15)
                    #if (J != 16 * Mover + Slot_King & Kind_After(J, Shown) = Kind_Rook
                         & vlength(Paths[J](Shown) - Paths[J](Shown - 1)) > 0.01)
                        #declare Highlights[3] = Paths[J](Shown - 1);
                        #declare Highlights[4] = Paths[J](Shown);
                    #end
                #end
            #end
        #end
    #end
    #declare Mark = "";
    #if (strlen(S_Moves[Shown]) > 0) #declare Mark = substr(S_Moves[Shown], strlen(S_Moves[Shown]), 1); #end
    #if (Settled & (strcmp(Mark, "+") = 0 | strcmp(Mark, "#") = 0))
        #declare Checked_Side = mod(Shown + S_FirstSide, 2);
        #declare Highlights[2] = Paths[16 * Checked_Side + Slot_King](Shown);
    #end
#end
#macro Is_Square(V, F, R) (abs(V.x - F) < 0.1 & abs(V.z - R) < 0.1) #end
#macro Is_Move_Square(F, R)
    (Is_Square(Highlights[0], F, R) | Is_Square(Highlights[1], F, R) | Is_Square(Highlights[3], F, R)
     | Is_Square(Highlights[4], F, R))
#end

#declare Last_Move_Tint = texture { pigment { rgbt <0.61, 0.78, 0, 0.55> } finish { ambient 0 diffuse 0.8 } }
#declare Check_Tint = texture {
    pigment {
        cylindrical
        color_map { [0 rgbt <0.9, 0.05, 0.02, 1>] [0.6 rgbt <1, 0.1, 0.05, 0.35>] [1 rgbt <1, 0.2, 0.1, 0.1>] }
        scale 0.75
    }
    finish { ambient 0 diffuse 0.8 emission 0.2 }
}

// In the square view each square's red and green channels give its file and
// rank ((n + 0.5) / 8); blue is 0.
#macro Square_Texture(F, R)
    #if (Test_View = 1)
        // Blue codes a mark: 0.5 the king in check, 0.25 the last move.
        #if (Is_Square(Highlights[2], F, R))
            #local Marked = 0.5;
        #elseif (Is_Move_Square(F, R))
            #local Marked = 0.25;
        #else
            #local Marked = 0;
        #end
        Flat_Texture(<0, (mod(F + R, 2) = 0 ? 0.25 : 0.5), Marked>)
    #elseif (Test_View = 2)
        Flat_Texture(<(F + 0.5) / 8, (R + 0.5) / 8, 0>)
    #else
        #if (mod(F + R, 2) = 0)
            texture { Dark_Square_Texture translate <F * 3.1, 0, R * 1.7> }
        #else
            texture { Light_Square_Texture translate <F * 1.9, 0, R * 2.3> }
        #end
        #if (Is_Move_Square(F, R))
            texture { Last_Move_Tint }
        #end
        #if (Is_Square(Highlights[2], F, R))
            texture { Check_Tint translate <F, 0, R> }
        #end
    #end
#end

union {
    #for (F, 0, 7)
        #for (R, 0, 7)
            box { <F - 0.5, -0.1, R - 0.5>, <F + 0.5, 0, R + 0.5> Square_Texture(F, R) }
        #end
    #end
}

// DejaVu Serif (Debian's fonts-dejavu-core) has the letters of most names;
// POV-Ray's own Times has only those of English.
#ifndef (Caption_Font)
    #declare Caption_Font = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
    #if (!file_exists(Caption_Font)) #declare Caption_Font = "timrom.ttf"; #end
#end

#if (Test_View = 1)
    // Straight down onto the board, which fills the picture: a-file on the
    // left, rank 8 at the top, one square per eighth of the picture. The
    // camera sits below the height of taken pieces, which are thus not seen.
    camera {
        orthographic
        location <3.5, 7, 3.5>
        direction -y
        right 8 * x
        up 8 * z
    }
    background { rgb 0 }
#else
    // The frame and the table.
    box {
        <-0.95, -0.14, -0.95>, <7.95, -0.02, 7.95>
        #if (Test_View) Flat_Texture(<0, 0, 0.5>) #else texture { Frame_Texture } #end
    }
    plane {
        y, -0.14
        #if (Test_View)
            Flat_Texture(<0, 0, 0.25>)
        #else
            pigment { rgb <0.10, 0.16, 0.12> }
            finish { ambient 0 diffuse 0.7 }
        #end
    }
    background { rgb <0.03, 0.035, 0.04> }

    // Coordinates on the frame, read from the camera's side: files below the
    // board and ranks on its left.
    #if (Test_View = 0)
        #declare From_Black = (Camera = 1);
        #macro Label(Text, Place)
            #local Glyph = text { ttf Caption_Font Text 0.001, 0 }
            object {
                Glyph
                translate -(min_extent(Glyph) + max_extent(Glyph)) / 2
                scale 0.3
                rotate 90 * x
                rotate (From_Black ? 180 : 0) * y
                translate Place + <0, -0.0195, 0>
                texture { pigment { rgb <0.78, 0.66, 0.46> } finish { ambient 0 diffuse 0.6 emission 0.3 } }
                no_shadow
            }
        #end
        #declare Edge = (From_Black ? 7.725 : -0.725);
        #for (N, 0, 7)
            Label(chr(97 + N), <N, 0, Edge>)
            Label(chr(49 + N), <Edge, 0, N>)
        #end
    #end

    // The camera looks at the middle of the board from a direction given by
    // its azimuth (0 from White's side, turning towards the h-file) and
    // elevation, far enough for a natural perspective.
    #switch (Camera)
        #case (1) #declare Azimuth = 180; #declare Elevation = 50; #break
        #case (2) #declare Azimuth = 0; #declare Elevation = 90; #break
        #case (3) #declare Azimuth = Orbit_Speed * Ply; #declare Elevation = 42; #break
        #else #declare Azimuth = 0; #declare Elevation = 50;
    #end
    #declare Middle = <3.5, 0.3, 3.5>;
    #declare Eye = Middle + 18 * <sin(radians(Azimuth)) * cos(radians(Elevation)), sin(radians(Elevation)),
                                  -cos(radians(Azimuth)) * cos(radians(Elevation))>;
    #declare Ahead = vnormalize(Middle - Eye);
    #declare Rightward = vnormalize(vcross((Elevation > 89 ? z : y), Ahead));
    #declare Upward = vcross(Ahead, Rightward);

    // What the picture must hold: the board with its frame, the rows of taken
    // pieces and the tallest piece on any square; for the orbit, all of that
    // turned any way.
    #declare Bounds = array[16];
    #for (N, 0, 15)
        #if (Camera = 3)
            #local Corner = Middle + vrotate(<6.96, 0, 0>, 45 * mod(N, 8) * y);
        #else
            #local Corner = <(mod(N, 2) ? 8.85 : -1.85), 0, (mod(div(N, 2), 2) ? 7.95 : -0.95)>;
        #end
        #declare Bounds[N] = <Corner.x, (N < 8 ? -0.14 : 1.5), Corner.z>;
    #end

    // The caption goes below the board; the two are fitted, centred, into
    // the picture with a small margin. Fit measures the bounds in
    // the camera's picture plane at distance 1 (x along Rightward, y along
    // Upward) and sizes the picture; the camera is then turned towards the
    // middle of what it must hold, a few times over, until that middle is the
    // middle of its part of the picture.
    #declare Caption_Part = (Caption & Has_Moves & Test_View != 1 ? 0.16 : 0);
    #declare Aspect = image_width / image_height;
    #ifndef (Annotation_Room) #declare Annotation_Room = <0, 0, 0>; #end
    #macro Fit()
        #declare Low = <1e9, 1e9, 0>;
        #declare High = -Low;
        #for (N, 0, 15)
            #local Offset = Bounds[N] - Eye;
            #local Seen = <vdot(Offset, Rightward), vdot(Offset, Upward), 0> / vdot(Offset, Ahead);
            #declare Low = <min(Low.x, Seen.x), min(Low.y, Seen.y), 0>;
            #declare High = <max(High.x, Seen.x), max(High.y, Seen.y), 0>;
        #end
        #local Margin = 0.03 * max(High.x - Low.x, High.y - Low.y);
        #declare Low = Low - Margin * <1, 1, 0>;
        #declare High = High + Margin * <1, 1, 0>;
        // The board and the caption below it, as one block.
        #declare Strip = (High.y - Low.y) * Caption_Part / (1 - Caption_Part);
        // With the room the annotations ask for beside, above and below.
        #declare Room = (High.y - Low.y) * Annotation_Room;
        #declare Block = High.y - Low.y + Strip + Room.y + Room.z;
        #declare View_Height = max(Block, (High.x - Low.x + 2 * Room.x) / Aspect);
        #declare View_Width = View_Height * Aspect;
        #declare Off_Middle = <(Low.x + High.x) / 2, (Low.y + High.y) / 2 - (Strip + Room.z - Room.y) / 2, 0>;
    #end
    #for (Round, 1, 4)
        Fit()
        #declare Ahead = vnormalize(Ahead + Off_Middle.x * Rightward + Off_Middle.y * Upward);
        #declare Rightward = vnormalize(vcross((Elevation > 89 ? z : y), Ahead));
        #declare Upward = vcross(Ahead, Rightward);
    #end
    Fit()

    camera {
        perspective
        location Eye
        direction Ahead
        right View_Width * Rightward
        up View_Height * Upward
    }

    #if (Quality)
        light_source {
            <-6, 14, -8>
            rgb <1, 0.96, 0.9> * 1.1
            area_light 2 * x, 2 * z, 3, 3 adaptive 0 circular orient
        }
    #else
        light_source { <-6, 14, -8> rgb <1, 0.96, 0.9> * 1.1 }
    #end
    light_source { <14, 10, -4> rgb <0.55, 0.6, 0.7> * 0.6 shadowless }
    light_source { <3.5, 12, 14> rgb 0.25 shadowless }

    //--------------------------------------------------------------------------
    // Caption: the last move with its number, the result once the game is
    // over, and the players; drawn in the picture plane in front of the
    // camera, so that nothing hides it.
    #if (Caption_Part > 0)
        #macro Move_Text(P)
            // Ply 1 is White's move when S_FirstSide is 0.
            #local Count = P - 1 + S_FirstSide;
            #local Number = S_FirstMove + div(Count, 2);
            #if (mod(Count, 2) = 0) #local Dots = ". "; #else #local Dots = "... "; #end
            #local Text = concat(str(Number, 0, 0), Dots, S_Moves[P]);
            Text
        #end
        #declare Line_1 = "";
        #if (Shown >= 1) #declare Line_1 = Move_Text(Shown); #end
        #if (Shown = S_Plies & Settled & strlen(S_Result) > 0 & strcmp(S_Result, "*") != 0)
            #if (Shown >= 1) #declare Line_1 = concat(Line_1, "    "); #end
            #declare Line_1 = concat(Line_1, S_Result);
        #end
        #declare Line_2 = "";
        #if (strlen(S_White) > 0 | strlen(S_Black) > 0)
            #declare Line_2 = concat(S_White, " \u2013 ", S_Black);
        #end

        // A line of text centred across the picture at height Baseline in
        // the picture plane, Size high, narrowed to fit the picture.
        #macro Caption_Line(Text, Size, Baseline)
            #if (strlen(Text) > 0)
                #local Line = text { ttf Caption_Font Text 0.001, 0 }
                #local Width = max_extent(Line).x - min_extent(Line).x;
                #local Scale = min(Size, 0.94 * View_Width / max(Width, 0.001));
                object {
                    Line
                    translate -(min_extent(Line).x + Width / 2) * x
                    scale <Scale, Scale, 1>
                    translate <0, Baseline, 1>
                    // Close to the camera, in front of everything else.
                    scale 0.05
                    matrix <Rightward.x, Rightward.y, Rightward.z, Upward.x, Upward.y, Upward.z,
                            Ahead.x, Ahead.y, Ahead.z, Eye.x, Eye.y, Eye.z>
                    #if (Test_View) Flat_Texture(1) #else Flat_Texture(<0.93, 0.9, 0.82>) #end
                    no_shadow
                    no_reflection
                }
            #end
        #end
        #declare Bottom = -Block / 2 + Room.z;
        Caption_Line(Line_1, 0.36 * Strip, Bottom + 0.5 * Strip)
        Caption_Line(Line_2, 0.24 * Strip, Bottom + 0.14 * Strip)
    #end
    #ifdef (S_Comment) Annotations(High.x - Low.x, High.y - Low.y, Block) #end
#end
