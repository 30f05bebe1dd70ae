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
// piece has been taken. With -e it also declares S_Plies, the number of plies
// of the game, and for each pawn that promoted S_<slot>_<side>_Promoted (the
// ply of its promotion) and S_<slot>_<side>_PromotedTo ("Queen", "Rook",
// "Bishop" or "Knight").
//
// Switches, each settable from the command line as Declare=Name=Value:
//   Ply        the ply to show; without it the animation clock (in plies) when
//              animating, and otherwise the last position of the game
//   Test_View  1 for a top-down orthographic view in flat colours that code
//              each piece's side and kind (see Piece_Texture), used by the
//              render tests to read the position back from the picture
#version 3.7;

#ifndef (S_QR_White)
    #error concat("No converted game given: convert one with 'kelvast game.pgn -e' and pass it with ",
                  "+HIgame.pgn.inc (or Include_Header=).")
#end
#ifndef (S_KRP_Black)
    #error "The converted game is incomplete (no S_KRP_Black): convert it again with 'kelvast game.pgn -e'."
#end

#ifndef (Test_View) #declare Test_View = 0; #end

// The ply shown. Past the last ply the splines hold their end points; with
// S_Plies known, the clock is held there too, so that everything that depends
// on the ply (promotions, the message below) stops with the game.
#ifndef (Ply)
    #if (clock_on)
        #declare Ply = clock;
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

global_settings { assumed_gamma 1.0 max_trace_level 6 }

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
    finish { ambient 0 diffuse 0.75 specular 0.45 roughness 0.02 reflection 0.04 }
}
#declare Black_Piece_Texture = texture {
    pigment { rgb <0.045, 0.035, 0.03> }
    finish { ambient 0 diffuse 0.7 specular 0.7 roughness 0.01 reflection 0.08 }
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
// Pieces

// One piece at the point of its spline for the current ply. Knights look
// sideways across the board (so that the camera sees their profile), turned
// a little towards the opponent.
#macro Piece(Path, Side, Kind)
    object {
        Piece_Shape(Kind)
        #if (Kind = Kind_Knight)
            rotate (Side = Side_White ? 110 : -70) * y
        #end
        Piece_Texture(Side, Kind)
        translate Path(Ply)
    }
#end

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

// A pawn; from the ply of its promotion on (PromotedTo "": never), the
// piece it became.
#macro Pawn(Path, Side, PromotedAt, PromotedTo)
    #local Kind = Kind_Pawn;
    #if (strlen(PromotedTo) > 0 & Ply >= PromotedAt)
        #local Kind = Kind_Named(PromotedTo);
    #end
    Piece(Path, Side, Kind)
#end

// Pawns that did not promote, or a converted file without promotion data.
#ifndef (S_QRP_White_Promoted) #declare S_QRP_White_Promoted = -1; #declare S_QRP_White_PromotedTo = ""; #end
#ifndef (S_QNP_White_Promoted) #declare S_QNP_White_Promoted = -1; #declare S_QNP_White_PromotedTo = ""; #end
#ifndef (S_QBP_White_Promoted) #declare S_QBP_White_Promoted = -1; #declare S_QBP_White_PromotedTo = ""; #end
#ifndef (S_QP_White_Promoted) #declare S_QP_White_Promoted = -1; #declare S_QP_White_PromotedTo = ""; #end
#ifndef (S_KP_White_Promoted) #declare S_KP_White_Promoted = -1; #declare S_KP_White_PromotedTo = ""; #end
#ifndef (S_KBP_White_Promoted) #declare S_KBP_White_Promoted = -1; #declare S_KBP_White_PromotedTo = ""; #end
#ifndef (S_KNP_White_Promoted) #declare S_KNP_White_Promoted = -1; #declare S_KNP_White_PromotedTo = ""; #end
#ifndef (S_KRP_White_Promoted) #declare S_KRP_White_Promoted = -1; #declare S_KRP_White_PromotedTo = ""; #end
#ifndef (S_QRP_Black_Promoted) #declare S_QRP_Black_Promoted = -1; #declare S_QRP_Black_PromotedTo = ""; #end
#ifndef (S_QNP_Black_Promoted) #declare S_QNP_Black_Promoted = -1; #declare S_QNP_Black_PromotedTo = ""; #end
#ifndef (S_QBP_Black_Promoted) #declare S_QBP_Black_Promoted = -1; #declare S_QBP_Black_PromotedTo = ""; #end
#ifndef (S_QP_Black_Promoted) #declare S_QP_Black_Promoted = -1; #declare S_QP_Black_PromotedTo = ""; #end
#ifndef (S_KP_Black_Promoted) #declare S_KP_Black_Promoted = -1; #declare S_KP_Black_PromotedTo = ""; #end
#ifndef (S_KBP_Black_Promoted) #declare S_KBP_Black_Promoted = -1; #declare S_KBP_Black_PromotedTo = ""; #end
#ifndef (S_KNP_Black_Promoted) #declare S_KNP_Black_Promoted = -1; #declare S_KNP_Black_PromotedTo = ""; #end
#ifndef (S_KRP_Black_Promoted) #declare S_KRP_Black_Promoted = -1; #declare S_KRP_Black_PromotedTo = ""; #end

Piece(S_QR_White, Side_White, Kind_Rook)
Piece(S_QN_White, Side_White, Kind_Knight)
Piece(S_QB_White, Side_White, Kind_Bishop)
Piece(S_Q_White, Side_White, Kind_Queen)
Piece(S_K_White, Side_White, Kind_King)
Piece(S_KB_White, Side_White, Kind_Bishop)
Piece(S_KN_White, Side_White, Kind_Knight)
Piece(S_KR_White, Side_White, Kind_Rook)
Pawn(S_QRP_White, Side_White, S_QRP_White_Promoted, S_QRP_White_PromotedTo)
Pawn(S_QNP_White, Side_White, S_QNP_White_Promoted, S_QNP_White_PromotedTo)
Pawn(S_QBP_White, Side_White, S_QBP_White_Promoted, S_QBP_White_PromotedTo)
Pawn(S_QP_White, Side_White, S_QP_White_Promoted, S_QP_White_PromotedTo)
Pawn(S_KP_White, Side_White, S_KP_White_Promoted, S_KP_White_PromotedTo)
Pawn(S_KBP_White, Side_White, S_KBP_White_Promoted, S_KBP_White_PromotedTo)
Pawn(S_KNP_White, Side_White, S_KNP_White_Promoted, S_KNP_White_PromotedTo)
Pawn(S_KRP_White, Side_White, S_KRP_White_Promoted, S_KRP_White_PromotedTo)

Piece(S_QR_Black, Side_Black, Kind_Rook)
Piece(S_QN_Black, Side_Black, Kind_Knight)
Piece(S_QB_Black, Side_Black, Kind_Bishop)
Piece(S_Q_Black, Side_Black, Kind_Queen)
Piece(S_K_Black, Side_Black, Kind_King)
Piece(S_KB_Black, Side_Black, Kind_Bishop)
Piece(S_KN_Black, Side_Black, Kind_Knight)
Piece(S_KR_Black, Side_Black, Kind_Rook)
Pawn(S_QRP_Black, Side_Black, S_QRP_Black_Promoted, S_QRP_Black_PromotedTo)
Pawn(S_QNP_Black, Side_Black, S_QNP_Black_Promoted, S_QNP_Black_PromotedTo)
Pawn(S_QBP_Black, Side_Black, S_QBP_Black_Promoted, S_QBP_Black_PromotedTo)
Pawn(S_QP_Black, Side_Black, S_QP_Black_Promoted, S_QP_Black_PromotedTo)
Pawn(S_KP_Black, Side_Black, S_KP_Black_Promoted, S_KP_Black_PromotedTo)
Pawn(S_KBP_Black, Side_Black, S_KBP_Black_Promoted, S_KBP_Black_PromotedTo)
Pawn(S_KNP_Black, Side_Black, S_KNP_Black_Promoted, S_KNP_Black_PromotedTo)
Pawn(S_KRP_Black, Side_Black, S_KRP_Black_Promoted, S_KRP_Black_PromotedTo)

//------------------------------------------------------------------------------
// Board: square (file, rank) is centred on <file, 0, rank>; a1 = <0, 0, 0> is
// dark. The playing surface is y = 0.

union {
    #local F = 0;
    #while (F < 8)
        #local R = 0;
        #while (R < 8)
            box {
                <F - 0.5, -0.1, R - 0.5>, <F + 0.5, 0, R + 0.5>
                #if (Test_View)
                    Flat_Texture(<0, (mod(F + R, 2) = 0 ? 0.25 : 0.5), 0>)
                #else
                    #if (mod(F + R, 2) = 0)
                        texture { Dark_Square_Texture translate <F * 3.1, 0, R * 1.7> }
                    #else
                        texture { Light_Square_Texture translate <F * 1.9, 0, R * 2.3> }
                    #end
                #end
            }
            #local R = R + 1;
        #end
        #local F = F + 1;
    #end
}

#if (Test_View)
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
    box { <-0.95, -0.14, -0.95>, <7.95, -0.02, 7.95> texture { Frame_Texture } }
    plane {
        y, -0.14
        pigment { rgb <0.10, 0.16, 0.12> }
        finish { ambient 0 diffuse 0.7 }
    }

    // From White's side, a little to the left, high enough to see every square.
    camera {
        location <1.6, 9.2, -6.9>
        look_at <3.5, -0.3, 3.3>
        right x * image_width / image_height
        angle 46
    }
    light_source {
        <-6, 14, -8>
        rgb <1, 0.96, 0.9> * 1.1
        area_light 2 * x, 2 * z, 3, 3 adaptive 1 jitter circular orient
    }
    light_source { <14, 10, -4> rgb <0.55, 0.6, 0.7> * 0.6 shadowless }
    light_source { <3.5, 12, 14> rgb 0.25 shadowless }
    background { rgb <0.03, 0.035, 0.04> }
#end
